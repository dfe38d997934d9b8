#include "d88_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "flux/workers.h"
#include "formats/flux_stream.h"

namespace {

// The slots of a walk that reads ahead: the walked track's and up to kAheadSlots - 1 after it
// in the walk's order, each decoded by a job of its own (which the walk runs itself when no
// helper has taken it by the time the track is walked). One D88File at a time has the slots,
// and only while it has the helpers: without them, tracks are read one at a time as they are
// walked.
constexpr std::int32_t kAheadSlots = workers::kMostJobs;
// The tracks a walk names in order: every track, or those of a cut's files, each file's in turn.
constexpr std::int32_t kMostInOrder = 2 * sector::kTrackCount;
struct AheadSlots {
    TrackSlot slots[kAheadSlots];
    // Of each slot, the walk's own: the track loaded in it, its place in the order, and the
    // job decoding it (-1: it ran when started, or is done). The slot is the job's until then.
    std::int32_t track[kAheadSlots];
    std::int32_t place[kAheadSlots];
    std::int32_t job[kAheadSlots];
    ByteSource* source;
    const ContainerLayout* layout;
    const TrackSteps* steps;
    std::int32_t ring;    // the slots the walk uses (TrackSteps::tracksPerSlot)
    bool helpers;         // the walk has the helpers
    bool running;         // slots are loaded for the open file's selected image
    std::int32_t first;   // the slot of the oldest track loaded and not walked yet
    std::int32_t loaded;  // slots loaded and not walked
    // The tracks in the order the walk reads them, and the place of the next one to load.
    std::int32_t order[kMostInOrder];
    std::int32_t orderLength;
    std::int32_t nextPlace;
};
AheadSlots g_ahead;
std::atomic<bool> g_aheadTaken{false};

std::int32_t slotAfter(std::int32_t index, std::int32_t step) {
    return (index + step) % g_ahead.ring;
}

void decodeSlot(void* argument) {
    TrackSlot& slot = *static_cast<TrackSlot*>(argument);
    const auto index = static_cast<std::int32_t>(&slot - g_ahead.slots);
    g_ahead.steps->decode(*g_ahead.source, *g_ahead.layout, g_ahead.track[index], slot);
}

bool isByte(std::int32_t value) {
    return value >= 0 && value <= 0xFF;
}

// The oldest slot loaded, given up: its job is done, and nothing decodes it any more.
std::int32_t takeOldest() {
    const std::int32_t index = g_ahead.first;
    if (g_ahead.job[index] >= 0) {
        workers::finish(g_ahead.job[index]);
        g_ahead.job[index] = -1;
    }
    g_ahead.first = slotAfter(index, 1);
    --g_ahead.loaded;
    return index;
}

// Where `track` comes in the order from `from` on, else from its start; -1 when it does not.
std::int32_t placeInOrder(std::int32_t track, std::int32_t from) {
    for (std::int32_t k = 0; k < g_ahead.orderLength; ++k) {
        const std::int32_t place = (from + k) % g_ahead.orderLength;
        if (g_ahead.order[place] == track) {
            return place;
        }
    }
    return -1;
}
}  // namespace

void advanceSectorAddress(std::int32_t firstSector, std::int32_t lastSector, std::int32_t& track,
                          std::int32_t& c, std::int32_t& h, std::int32_t& r) {
    if (r != lastSector) {
        ++r;
        return;
    }
    ++track;
    if (h == 0) {
        h = 1;
    } else {
        h = 0;
        ++c;
    }
    r = firstSector;
}

// The record table, its chains and the copy buffer are left as they are: nothing reads them
// before a walk or a comparison writes them, and zeroing 1.8 MiB would be most of a run's
// start-up cost. The layout is reset field by field, its room for unpacked bytes left as it is.
// cppcheck-suppress uninitMemberVar
D88File::D88File()
    : format_(&kD88Format),
      imageCount_(0),
      moreImages_(false),
      firstSector_(1),
      lastSector_(16),
      imageOffsets_(),
      imageSize_(0),
      imageOffset_(0),
      mediaType_(-1),
      name_(),
      walkedTrack_(-1),
      walkedRecords_(0),
      firstWithSector_(),
      pastTableRecord_(),
      lastRun_(),
      haveSlots_(false),
      walkedDecoded_(&decoded_) {
    decoded_.copyCount = 0;
    decoded_.dataUsed = 0;
    resetLayout(layout_);
}

D88File::~D88File() {
    readAhead(false);
}

void D88File::readAhead(bool on) {
    std::int32_t every[sector::kTrackCount];
    for (std::int32_t t = 0; t < sector::kTrackCount; ++t) {
        every[t] = t;
    }
    readAhead(every, on ? sector::kTrackCount : 0);
}

void D88File::readAhead(const std::int32_t* tracks, std::int32_t count) {
    // A track walked without the slots stays walked (a cut's probe); one in a slot does not.
    if (walkedDecoded_ == &decoded_) {
        stopAhead();
    } else {
        dropTrackTable();
    }
    if (count > 0 && !haveSlots_) {
        bool expected = false;
        haveSlots_ = g_aheadTaken.compare_exchange_strong(expected, true);
    } else if (count <= 0 && haveSlots_) {
        haveSlots_ = false;
        g_aheadTaken.store(false);
    }
    if (haveSlots_) {
        g_ahead.orderLength = std::min(count, kMostInOrder);
        std::copy(tracks, tracks + g_ahead.orderLength, g_ahead.order);
    }
}

bool D88File::open(const char* path) {
    close();
    if (path == nullptr) {
        return true;
    }
    if (!source_.open(path)) {
        return false;
    }
    format_ = &identifyFormat(source_, layout_);
    if (format_->indexImages != nullptr) {
        imageCount_ = format_->indexImages(source_, imageOffsets_, moreImages_);
    } else {
        imageOffsets_[0] = 0;
        imageCount_ = 1;
    }
    return true;
}

void D88File::close() {
    source_.close();
    format_ = &kD88Format;
    resetLayout(layout_);
    imageCount_ = 0;
    moreImages_ = false;
    mediaType_ = -1;
    lastRun_ = {};
    // Nothing of the old file may show through on the next one; the name is only shown, never
    // read by, and stays the last selected image's.
    imageSize_ = 0;
    imageOffset_ = -1;
    dropTrackTable();
}

// A D88 file, and a closed one, leave the layout as resetLayout makes it: no facts, no flux.
std::int32_t D88File::revolutions() const {
    return layout_.flux.revolutions;
}

std::int32_t D88File::formatFactCount() const {
    return layout_.factCount;
}

bool D88File::selectImage(std::int32_t index) {
    if (!source_.isOpen()) {
        return false;
    }
    clearSelection();
    if (index < 0 || index >= imageCount_) {
        return false;
    }
    imageOffset_ = imageOffsets_[index];
    if (format_->selectImage == nullptr) {
        imageSize_ = static_cast<std::int32_t>(std::min(source_.size(), d88::kLargestOffset));
    } else if (!format_->selectImage(source_, imageOffset_, layout_, imageSize_)) {
        return false;
    }
    mediaType_ = layout_.mediaType;
    std::memcpy(name_, layout_.name, sizeof name_);
    return true;
}

void D88File::clearSelection() {
    imageOffset_ = -1;
    mediaType_ = -1;
    imageSize_ = 0;
    name_[0] = '\0';
    dropTrackTable();
}

void D88File::dropTrackTable() {
    walkedTrack_ = -1;
    walkedRecords_ = 0;
    stopAhead();
}

// Every job done, no slot loaded; the helpers given back.
void D88File::stopAhead() {
    if (!haveSlots_ || !g_ahead.running) {
        return;
    }
    while (g_ahead.loaded > 0) {
        takeOldest();
    }
    if (g_ahead.helpers) {
        workers::releaseHelpers();
    }
    g_ahead.running = false;
}

// Loads the tracks after those loaded, in the walk's order, into the free slots but the walked
// one, each a job of its own.
void D88File::loadAhead() {
    while (g_ahead.loaded < g_ahead.ring - 1 && g_ahead.nextPlace < g_ahead.orderLength) {
        const std::int32_t place = g_ahead.nextPlace++;
        const std::int32_t track = g_ahead.order[place];
        if (!hasTrack(track)) {
            continue;
        }
        const std::int32_t index = slotAfter(g_ahead.first, g_ahead.loaded);
        g_ahead.track[index] = track;
        g_ahead.place[index] = place;
        g_ahead.job[index] = workers::start(decodeSlot, &g_ahead.slots[index]);
        ++g_ahead.loaded;
    }
}

// The records of `track` from its slot, read ahead with those after it in the walk's order: the
// slots hold the tracks from the oldest loaded on. A track further on drops those before it; one
// not loaded starts them again from its place in the order. Returns -1 for a track the order
// does not name.
std::int32_t D88File::walkAhead(std::int32_t track) {
    if (!g_ahead.running) {
        g_ahead.running = true;
        g_ahead.ring =
            std::max(2, std::min(kAheadSlots, g_ahead.orderLength / format_->steps->tracksPerSlot));
        g_ahead.helpers = workers::takeHelpers(g_ahead.ring - 1);
        g_ahead.source = &source_;
        g_ahead.layout = &layout_;
        g_ahead.steps = format_->steps;
        g_ahead.first = 0;
        g_ahead.loaded = 0;
        g_ahead.nextPlace = g_ahead.orderLength;
    }
    if (!g_ahead.helpers) {
        return -1;  // read alone: slots would only touch more memory
    }
    std::int32_t ahead = 0;
    while (ahead < g_ahead.loaded && g_ahead.track[slotAfter(g_ahead.first, ahead)] != track) {
        ++ahead;
    }
    if (ahead == g_ahead.loaded) {
        const std::int32_t from =
            g_ahead.loaded > 0 ? g_ahead.place[g_ahead.first] : g_ahead.nextPlace;
        const std::int32_t place = placeInOrder(track, from % std::max(1, g_ahead.orderLength));
        if (place < 0) {
            return -1;
        }
        ahead = g_ahead.loaded;
        g_ahead.nextPlace = place;
    }
    while (ahead-- > 0) {
        takeOldest();
    }
    loadAhead();
    const std::int32_t index = takeOldest();
    TrackSlot& slot = g_ahead.slots[index];
    const std::int32_t count = g_ahead.steps->finish(source_, layout_, slot);
    // The tracks after it go on decoding while it is used.
    loadAhead();
    std::copy(slot.records, slot.records + count, trackRecords_);
    walkedDecoded_ = &slot.decoded;
    return count;
}

void D88File::setSectorRange(std::int32_t first, std::int32_t last) {
    firstSector_ = first;
    lastSector_ = last;
    // The tracks read ahead are decoded as they would be under any range.
    walkedTrack_ = -1;
    walkedRecords_ = 0;
}

bool D88File::hasTrack(std::int32_t track) const {
    return mediaType_ >= 0 && track >= 0 && track < sector::kTrackCount &&
           layout_.trackIds[track] >= 0;
}

bool D88File::walkTrack(std::int32_t track) {
    if (!source_.isOpen() || !hasTrack(track)) {
        return false;
    }
    if (walkedTrack_ == track) {
        return true;
    }
    walkedRecords_ = haveSlots_ && format_->steps != nullptr ? walkAhead(track) : -1;
    if (walkedRecords_ < 0) {
        walkedRecords_ =
            format_->readTrack(source_, layout_, track, trackRecords_, decoded_, fluxWork_);
        walkedDecoded_ = &decoded_;
    }
    chainBySector();
    walkedTrack_ = track;
    return true;
}

void D88File::chainBySector() {
    std::fill(firstWithSector_, firstWithSector_ + 256, -1);
    for (std::int32_t i = walkedRecords_ - 1; i >= 0; --i) {
        const std::uint32_t r = (trackRecords_[i].id >> 8) & 0xFF;
        nextWithSector_[i] = firstWithSector_[r];
        firstWithSector_[r] = i;
    }
}

// The record the search for `wanted` in `track` uses, or null. Counts, when two good copies
// differ, the good copies into differingCopies (else 0).
const SectorRecord* D88File::findRecord(std::int32_t track, std::uint32_t wanted,
                                        std::int32_t& differingCopies) {
    differingCopies = 0;
    if (!walkTrack(track)) {
        return nullptr;
    }
    const SectorRecord* first = nullptr;
    const SectorRecord* firstGood = nullptr;
    std::int32_t goodCopies = 0;
    bool differ = false;
    for (std::int32_t i = firstWithSector_[(wanted >> 8) & 0xFF]; i >= 0; i = nextWithSector_[i]) {
        const SectorRecord& record = trackRecords_[i];
        if (record.id != wanted) {
            continue;
        }
        if (first == nullptr) {
            first = &record;
        }
        if (isMarkedBad(record.status)) {
            continue;
        }
        ++goodCopies;
        if (firstGood == nullptr) {
            firstGood = &record;
        } else if (!differ) {
            differ = !sameData(*firstGood, record);
        }
    }
    if (differ) {
        differingCopies = goodCopies;
    }
    if (first != nullptr || walkedRecords_ < sector::kMaxTrackRecords ||
        format_->searchPastRecords == nullptr) {
        return firstGood != nullptr ? firstGood : first;
    }
    return format_->searchPastRecords(source_, trackRecords_, wanted, pastTableRecord_)
               ? &pastTableRecord_
               : nullptr;
}

bool D88File::sameData(const SectorRecord& first, const SectorRecord& other) {
    if (first.dataSize != other.dataSize) {
        return false;
    }
    const std::int32_t length = copyRecordData(first, copyData_, first.dataSize);
    const std::uint8_t* otherBytes = nullptr;
    if (other.decoded) {
        return std::memcmp(copyData_, walkedDecoded_->data + other.dataOffset,
                           static_cast<std::size_t>(length)) == 0;
    }
    return source_.at(other.dataOffset, other.dataSize, otherBytes) == length &&
           (length == 0 ||
            std::memcmp(copyData_, otherBytes, static_cast<std::size_t>(length)) == 0);
}

std::int32_t D88File::readOneSector(const SectorAddress& at, std::int32_t n, std::uint8_t* dest,
                                    std::int32_t maxLength) {
    if (!isByte(at.c) || !isByte(at.h) || !isByte(at.r) || !isByte(n)) {
        return 0;  // IDs are single bytes: nothing else can match
    }
    std::int32_t differingCopies = 0;
    const SectorRecord* record =
        findRecord(at.track,
                   packSectorId(static_cast<std::uint32_t>(at.c), static_cast<std::uint32_t>(at.h),
                                static_cast<std::uint32_t>(at.r), static_cast<std::uint32_t>(n)),
                   differingCopies);
    if (record == nullptr) {
        return 0;
    }
    const std::int32_t copied = copyRecordData(*record, dest, maxLength);
    if (copied < maxLength) {
        return copied;  // the run stops here: the sector is not one of those it used
    }
    ++lastRun_.sectorsRead;
    if (isMarkedBad(record->status)) {
        if (lastRun_.badSectors++ == 0) {
            lastRun_.firstBad = at;
            lastRun_.firstBadStatus = record->status;
        }
    }
    if (differingCopies > 0 && lastRun_.differingCopies == 0) {
        lastRun_.differingCopies = differingCopies;
        lastRun_.firstDiffering = at;
    }
    return copied;
}

std::int32_t D88File::readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                                 std::int32_t n, std::uint8_t* dest, std::int32_t maxLength) {
    lastRun_ = {};
    return readOneSector({track, c, h, r}, n, dest, maxLength);
}

std::int32_t D88File::copyRecordData(const SectorRecord& record, std::uint8_t* dest,
                                     std::int32_t maxLength) {
    const std::int32_t length = std::min(record.dataSize, maxLength);
    if (record.decoded) {
        // Decoded copies always lie whole inside the decoded track.
        const mfm::DecodedTrack& decoded = *walkedDecoded_;
        const std::int32_t copied = std::max(
            0, std::min(length, decoded.dataUsed - static_cast<std::int32_t>(record.dataOffset)));
        if (copied > 0) {
            std::memcpy(dest, decoded.data + record.dataOffset, static_cast<std::size_t>(copied));
        }
        return copied;
    }
    const std::uint8_t* data = nullptr;
    const std::int32_t copied = source_.at(record.dataOffset, length, data);
    if (copied > 0) {
        std::memcpy(dest, data, static_cast<std::size_t>(copied));
    }
    return copied;
}

std::int32_t D88File::readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                  std::int32_t length) {
    if (length <= 0 || !isByte(n)) {
        return 0;
    }
    // From size code 24 on a sector is larger than any run, so the run is one chunk.
    const std::int32_t sectorBytes = n < 24 ? 128 << n : std::numeric_limits<std::int32_t>::max();
    lastRun_ = {};
    std::int32_t total = 0;
    while (total < length) {
        const std::int32_t chunk = std::min(sectorBytes, length - total);
        if (readOneSector({track, c, h, r}, n, dest + total, chunk) < chunk) {
            return total;
        }
        total += chunk;
        advanceSectorAddress(firstSector_, lastSector_, track, c, h, r);
    }
    return total;
}

std::int32_t D88File::trackRecords(std::int32_t track, const SectorRecord*& records) {
    records = trackRecords_;
    return walkTrack(track) ? walkedRecords_ : 0;
}

std::int32_t D88File::readTrackIds(std::int32_t track, std::uint8_t* dest, std::int32_t maxBytes) {
    if (!source_.isOpen() || !hasTrack(track)) {
        return 0;
    }
    if (format_->listTrackIds != nullptr) {
        return format_->listTrackIds(source_, layout_, track, dest, maxBytes);
    }
    walkTrack(track);
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < walkedRecords_ && written <= maxBytes - 4; ++i) {
        const std::uint32_t id = trackRecords_[i].id;
        dest[written++] = static_cast<std::uint8_t>(id >> 24);
        dest[written++] = static_cast<std::uint8_t>(id >> 16);
        dest[written++] = static_cast<std::uint8_t>(id >> 8);
        dest[written++] = static_cast<std::uint8_t>(id);
    }
    return written;
}

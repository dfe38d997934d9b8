// Lists the disk images of an image file and, per image, each present track's sector IDs:
// a small program on the installed reader library, to show how it is used.
#include <d88cut/d88_file.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_sectors FILE\n");
        return 1;
    }
    // The reader holds its buffers within itself, a few MiB: static storage, not the stack.
    static D88File file;
    if (!file.open(argv[1])) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(file.error()));
        return 1;
    }
    std::printf("%s: format %s, %d image%s\n", argv[1], file.formatName(),
                static_cast<int>(file.imageCount()), file.imageCount() == 1 ? "" : "s");
    // Four bytes (C, H, R, N) per record, as many records as a track can hold.
    std::vector<std::uint8_t> ids(4 * static_cast<std::size_t>(sector::kMaxTrackRecords));
    for (std::int32_t image = 0; image < file.imageCount(); ++image) {
        if (!file.selectImage(image)) {
            continue;
        }
        // The name is raw bytes, often Shift_JIS; show only its printable ASCII.
        char name[sector::kNameLength + 1] = {};
        for (std::size_t i = 0; file.name()[i] != '\0' && i < sector::kNameLength; ++i) {
            const unsigned char byte = static_cast<unsigned char>(file.name()[i]);
            name[i] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
        }
        std::printf("image %d: media 0x%02x, name \"%s\"\n", static_cast<int>(image),
                    static_cast<unsigned>(file.mediaType()), name);
        for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
            if (!file.hasTrack(track)) {
                continue;
            }
            const std::int32_t bytes =
                file.readTrackIds(track, ids.data(), static_cast<std::int32_t>(ids.size()));
            std::printf("  track %d:", static_cast<int>(track));
            for (std::int32_t at = 0; at + 4 <= bytes; at += 4) {
                std::printf("%s C%u H%u R%u N%u", at == 0 ? "" : ",", ids[at], ids[at + 1],
                            ids[at + 2], ids[at + 3]);
            }
            std::printf("\n");
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// The decoders of the container formats other than D88, one group per file. Each identify
// function looks only at the file's content; on success it fills the layout and returns true.
#pragma once

#include <cstdint>

#include "formats/formats.h"
#include "io/byte_source.h"

// geometry_formats.cpp: sectors laid out by position.
bool identifyDim(ByteSource& source, ContainerLayout& layout);
bool identifyFdi(ByteSource& source, ContainerLayout& layout);
bool identifyDcp(ByteSource& source, ContainerLayout& layout);
bool identifyRaw(ByteSource& source, ContainerLayout& layout);
std::int32_t readGeometryTrack(const ContainerLayout& layout, std::int32_t track,
                               SectorRecord* records);

// nfd_formats.cpp: a sector ID table with status in the header, the data after it.
bool identifyNfdR0(ByteSource& source, ContainerLayout& layout);
bool identifyNfdR1(ByteSource& source, ContainerLayout& layout);
std::int32_t readNfdR0Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                            SectorRecord* records);
std::int32_t readNfdR1Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                            SectorRecord* records);

// imd.cpp: ImageDisk's track records, each sector stored whole or as its fill byte.
bool identifyImd(ByteSource& source, ContainerLayout& layout);
std::int32_t readImdTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work);

// flux_formats.cpp: flux dumps, each track decoded from MFM cells.
bool identifyHfe(ByteSource& source, ContainerLayout& layout);
bool identifyScp(ByteSource& source, ContainerLayout& layout);
std::int32_t readHfeTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work);
std::int32_t readScpTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work);

// Shared by the decoders.
void resetLayout(ContainerLayout& layout, ImageFormat format);
void addFact(ContainerLayout& layout, const char* label, std::int64_t value, bool hex);

// The stub's resource section written anew: the builder changes the resources a finished
// file shows (icon, manifest, version information) by rebuilding the whole tree.
#pragma once
#include <string>
#include <vector>

#include "bytes.h"
#include "console/pe_resources.h"
#include "pe_image.h"

// The resource tree of items for a section at virtualAddress: the directories (named
// entries first, then ids ascending, at each level), the data entries, the names, then
// each resource's data on an 8-byte boundary. The keys (type, name, language) must differ.
Bytes BuildResourceTree(std::vector<PeResource> items, uint32_t virtualAddress);

// Puts items in place of the stub's resource section, which tree describes: the section
// must be the stub's last, in the file and in memory, so that nothing else moves. Its
// header, the resource data directory, SizeOfImage and stub.imageEnd follow the new size.
bool ReplaceResourceSection(StubImage &stub, const PeResourceTree &tree, const std::vector<PeResource> &items,
                            std::string &error);

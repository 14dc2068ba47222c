// The builder's last step before a file is handed out: it reads what it built as the end
// user's self-extractor will, so that an archive that would fail on every end user's
// machine is refused here instead.
#pragma once
#include "bytes.h"

// path is the finished self-extractor, written but not yet in its place. Compares every
// local header with its central record, read from the file mapped into memory, then runs
// the engine's test over the file (the start-up checks, the walk, every entry's data, CRC
// and sizes). Encrypted entries' data is checked with password, or passed over when it is
// empty. source names the entries' origin in messages. False with one message naming the
// entry and what is wrong.
bool CheckResult(const std::string &path, const std::string &source, const std::string &password, std::string &error);

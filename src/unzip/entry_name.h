// The check that keeps entry names inside the unzip folder. It depends on nothing but the
// name, so brivel-make calls this same routine to refuse at build time what the
// self-extractor would refuse on the end user's machine.
#pragma once

// 1 when an entry name, joined under the unzip folder, stays inside it. After the one
// leading separator that joining drops, the name must not be absolute (another
// separator), hold a ":" (a drive or a stream), or have a component of dots (".." and
// the like, which climb out of a folder).
int IsSafeEntryName(const char* name);

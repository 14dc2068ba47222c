#include "result_check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "inflate/inflate.h"
#include "mapped_file.h"
#include "platform.h"
#include "platform/text.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "zip_source.h"

namespace {

bool sizeFault;  // the run stopped at CheckEntrySizes, whose text is the whole reason

// After an entry's CRC and size held: its compressed size must end with its data. The
// self-extractor goes by the data, but other ZIP tools go by the sizes.
void CheckEntrySizes() {
  const LocalHeader &entry = ctx.entry;
  uint64_t unread = entry.compressedSize + (entry.method == 8 ? UnusedInputBytes(ctx.inflater) : 0);
  if (!unread) return;
  snprintf(ctx.messageText, MESSAGE_SIZE, "its compressed size counts %llu bytes after the end of its deflated data",
           (unsigned long long)unread);
  sizeFault = true;
  FatalError(ctx.messageText);
}

// The engine's last message, on one line.
std::string LastMessage() {
  const std::vector<ConsoleEvent> &events = ConsoleEvents();
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].kind != ConsoleEvent::MESSAGE) continue;
    std::string text = events[i].text;
    for (char &c : text)
      if (c == '\n') c = ' ';
    return text;
  }
  return "no message";
}

// The same run as brivel-extract -t, quiet, with the sizes checked too.
bool EngineTest(const std::string &path, const std::string &source, const std::string &password,
                std::string &error) {
  std::string name;
  int held;
  if (!NameForEngine(path, name, held)) {
    error = "cannot read back " + path + ": " + ErrorText(errno);
    return false;
  }
  ConsoleUseStreams(nullptr, nullptr, nullptr);
  ConsoleReset();
  std::string entry;
  int code = OpenSelfExtractor(name.c_str());
  if (code == 0) {
    if (!password.empty()) SetPassword(password.c_str());
    ctx.currentFile[0] = 0;
    ctx.checkTestedEntry = CheckEntrySizes;
    sizeFault = false;
    code = RunTest();
    ctx.checkTestedEntry = nullptr;
    entry = ctx.currentFile;
  }
  CloseSelfExtractor();
  ReleaseForEngine(held);
  if (code == 0) return true;
  if (entry.empty())
    error = "the finished self-extractor fails its own checks: " + LastMessage();
  else
    error = "entry \"" + entry + "\" of " + source + (sizeFault ? ": " : " fails the self-extractor's test: ") +
            LastMessage();
  return false;
}

// Every local header against its central record.
bool CheckHeaders(const MappedFile &file, const std::string &path, const std::string &source, std::string &error) {
  std::vector<ZipEntryHeaders> entries;
  std::string comment;
  if (!ReadZipDirectory(ViewOf(file), path, entries, comment, error, &file)) {
    error = "the finished self-extractor does not read back: " + error;
    return false;
  }
  for (const ZipEntryHeaders &h : entries) {
    std::string fault = EntryHeaderFault(h);
    if (!fault.empty()) {
      error = "entry \"" + h.localName + "\" of " + source + ": " + fault;
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckResult(const std::string &path, const std::string &source, const std::string &password, std::string &error) {
  MappedFile file;
  if (!MapFile(path, file, error)) {
    error = "the finished self-extractor does not read back: " + error;
    return false;
  }
  bool sound = CheckHeaders(file, path, source, error);
  UnmapFile(file);
  return sound && EngineTest(path, source, password, error);
}

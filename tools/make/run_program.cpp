#include "run_program.h"

#include <algorithm>

#include "case_fold.h"

bool FindRunProgram(const ZipWriter &zip, const MakeSettings &s, std::string &error) {
  std::string wanted = s.runProgram;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  const std::string key = CaseKeyOfName(wanted, true);
  for (const std::string &name : zip.fileNames)
    if (CaseKeyOfName(name, true) == key) return true;
  error = "the program of --run, \"" + wanted + "\", is not a file of the archive";
  return false;
}

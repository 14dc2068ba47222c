// Where brivel-make finds the stub when --stub does not name one.
#pragma once
#include <string>

// Where each stub is looked for when --stub is not given: an environment variable, then
// beside brivel-make and where a build tree or an installation puts it.
struct StubPlace {
  const char *name;
  const char *variable;
  const char *folder;
};
extern const StubPlace STUB_X86;
extern const StubPlace STUB_X64;

// The stub named on the command line (stub), else the one the place's environment variable
// names, else one beside this program, where a build tree or an installation puts it. stub
// receives the path found; false with a message naming the places looked at.
bool FindStub(std::string &stub, const StubPlace &place, std::string &error);

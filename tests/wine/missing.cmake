# The Wine tests' entry on a machine that lacks what they need: it fails and says what.
message(FATAL_ERROR "the Wine tests cannot run: ${MISSING} not found (scripts/setup.sh installs them)")

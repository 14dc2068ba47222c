#!/usr/bin/env python3
"""The README's example of `brivel-extract -l` and `-t` is what the build in BRIVEL_BUILD
prints for the bundled example (scripts/readme_listing.py makes it): a change to the stub,
the builder or the listing shows here until the README is written anew with
`scripts/readme_listing.py --write BUILD`."""
import importlib.util
import os
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
spec = importlib.util.spec_from_file_location(
    "readme_listing", os.path.join(ROOT, "scripts", "readme_listing.py"))
readme_listing = importlib.util.module_from_spec(spec)
spec.loader.exec_module(readme_listing)


class ReadmeListing(unittest.TestCase):
    maxDiff = None

    def test_readme_shows_what_the_build_prints(self):
        build = os.environ.get("BRIVEL_BUILD") or os.path.join(ROOT, "build")
        self.assertEqual(readme_listing.readme_block(), readme_listing.listing(build),
                         "README.md's listing is stale: run scripts/readme_listing.py --write "
                         + build)


if __name__ == "__main__":
    unittest.main()

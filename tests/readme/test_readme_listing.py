#!/usr/bin/env python3
"""The README's example of `brivel-extract -l` and `-t` is what the build in BRIVEL_BUILD
prints for the bundled example (scripts/readme_listing.py makes it): a change to the stub,
the builder or the listing shows here until the README is written anew with
`scripts/readme_listing.py --write BUILD`."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import readme_listing  # noqa: E402


class ReadmeListing(unittest.TestCase):
    maxDiff = None

    def test_readme_shows_what_the_build_prints(self):
        build = os.environ.get("BRIVEL_BUILD") or os.path.join(ROOT, "build")
        self.assertEqual(readme_listing.readme_block(), readme_listing.listing(build),
                         "README.md's listing is stale: run scripts/readme_listing.py --write "
                         + build)


if __name__ == "__main__":
    unittest.main()

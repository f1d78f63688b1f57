"""python -m ornik.dask: the command line (see --help)."""

import sys

from ornik.dask._command import main

sys.exit(main())

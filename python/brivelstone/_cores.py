# SPDX-License-Identifier: Apache-2.0
"""How many cores this process may run on."""
from __future__ import annotations

import os


def usable_cores() -> int:
    """The cores of the affinity mask (taskset, a container's cpuset), as the
    program counts them for --jobs; the machine's count only where there is
    no mask to read."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1

# SPDX-License-Identifier: Apache-2.0
# Type hints of brivelstone.plot (matplotlib's axes stay Any: matplotlib is optional).
from typing import Any, BinaryIO, Optional, Union

from . import Fingerprint, Module, Recording

def bands(fingerprint: Fingerprint, *, ax: Any = ...) -> Any: ...
def comparison(a: Recording, b: Union[Recording, BinaryIO], *, start: float = ...,
               duration: Optional[float] = ...,
               module: Optional[Module] = ..., ax: Any = ...) -> Any: ...

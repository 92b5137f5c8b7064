from collections.abc import Callable
from typing import Any

# Bound from the host framework's teluna.core when the module is first imported. The host owns
# this function; vorka calls it once, with the logger name and the level as two positional texts.
get_logger: Callable[[str, str], Any]

# Whatever the host's get_logger returned for ("vorka", "INFO"); its type is the host's choice.
logger: Any

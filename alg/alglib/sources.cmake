# The chip library's objects, one source per object (paths relative to alg/alglib). The host
# library and the Cortex-M4 build both take their sources from this list.
set(ALGLIB_SOURCES
  Pkarith.cpp
  Hashwell.cpp
  Pairloom.cpp
)

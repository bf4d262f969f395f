# Libraries and programs compile as unity builds: batches of
# NORVALE_UNITY_BATCH sources of one target share a translation unit, so the
# headers each source includes (the JSON library, coroutines, GLib, GTK) are
# parsed, and their templates instantiated and compiled, once per batch
# instead of once per file. Test executables batch their own way
# (NORVALE_TEST_UNITY, cmake/NorvaleTesting.cmake).
#
# Every source must therefore be unity-safe: no two sources of one target may
# define the same file-local name (the unnamed namespaces of a batch are one),
# nor leave a macro or a `using namespace` behind that changes what the next
# source means. A helper that two files need alike goes into a header of
# their folder; helpers that differ get names that say what they do. A clash
# shows as a "redefinition" error in a batch; configuring with
# -DNORVALE_UNITY_BATCH=64 puts each target's sources in one batch and so
# shows them all at once.
#
# Configure with -DNORVALE_UNITY=OFF to compile each source on its own (the
# release preset does: with the precompiled headers off too, it is the build
# that shows a source that forgets an include another source of its batch
# makes).
option(NORVALE_UNITY "Compile libraries and programs as unity builds" ON)
set(NORVALE_UNITY_BATCH 8 CACHE STRING "Library and program sources per unity translation unit")

# Targets created from here on take these as their defaults.
set(CMAKE_UNITY_BUILD ${NORVALE_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${NORVALE_UNITY_BATCH})

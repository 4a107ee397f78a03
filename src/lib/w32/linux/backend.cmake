# The Linux stand-in of the call layer: answers the wrappers from /proc, statvfs and uname.
set(W32_BACKEND_SOURCES
)
set(W32_BACKEND_LIBS)
set(W32_BACKEND_TESTS
)

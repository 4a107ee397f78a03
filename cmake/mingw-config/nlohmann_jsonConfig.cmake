# nlohmann-json for the Windows cross build: its headers are on the include path already
# (cmake/mingw-deps.cmake), so the package is an empty interface.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
endif()

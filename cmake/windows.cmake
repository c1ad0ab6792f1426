# What the Windows build takes from the build machine, all from Debian's packages:
# - GoogleTest compiled for Windows from the sources that libgtest-dev ships (/usr/src/googletest);
# - Boost (libboost1.81-dev) and nlohmann-json (nlohmann-json3-dev), header-only, each through a
#   folder that holds only a link to its headers, so that no header of the build machine's C
#   library is ever picked up in place of MinGW's;
# - the Windows API at the level of Windows 10, its names in their wide (UTF-16) form.
target_compile_definitions(ft_options INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

set(FT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
if(NOT EXISTS ${FT_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing in ${FT_GOOGLETEST_SOURCE}: "
                      "apt-get install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${FT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# The header-only libraries as packages that find_package() finds: a configuration file of our own
# for each, naming the folder of links.
set(ft_links ${CMAKE_BINARY_DIR}/windows-deps/include)
set(ft_configs ${CMAKE_BINARY_DIR}/windows-deps/cmake)
file(MAKE_DIRECTORY ${ft_links} ${ft_configs})
function(ft_header_package package version target headers)
  if(NOT EXISTS ${headers})
    message(FATAL_ERROR "${headers} is missing: install its Debian package (see .ci/run)")
  endif()
  get_filename_component(name ${headers} NAME)
  file(CREATE_LINK ${headers} ${ft_links}/${name} SYMBOLIC)
  file(WRITE ${ft_configs}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${ft_links}\")\n"
    "endif()\n")
  file(WRITE ${ft_configs}/${package}ConfigVersion.cmake
    "set(PACKAGE_VERSION ${version})\n"
    "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
    "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
    "else()\n"
    "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
    "endif()\n")
  set(${package}_DIR ${ft_configs} CACHE PATH "" FORCE)
endfunction()
ft_header_package(Boost 1.81.0 Boost::headers /usr/include/boost)
ft_header_package(nlohmann_json 3.11.2 nlohmann_json::nlohmann_json /usr/include/nlohmann)

# SQLite, compiled here from the one-file form that cmake/sqlite-source makes out of Debian's
# source package (sqlite3), as a static library under the name the Linux build finds.
set(FT_SQLITE_SOURCE ${PROJECT_SOURCE_DIR}/build/sqlite/amalgamation
  CACHE PATH "The folder of sqlite3.c and sqlite3.h made by cmake/sqlite-source")
if(NOT EXISTS ${FT_SQLITE_SOURCE}/sqlite3.c OR NOT EXISTS ${FT_SQLITE_SOURCE}/sqlite3.h)
  message(FATAL_ERROR "SQLite's sources are missing in ${FT_SQLITE_SOURCE}: run cmake/sqlite-source "
                      "(it makes them from Debian's source package sqlite3), or set FT_SQLITE_SOURCE")
endif()
enable_language(C)
add_library(ft_sqlite3 STATIC ${FT_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(ft_sqlite3 SYSTEM PUBLIC ${FT_SQLITE_SOURCE})
# Threads as the spooler uses them (a connection shared under its own lock), no extension loaded
# from a file, and the library's own warnings left to its makers.
target_compile_definitions(ft_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(ft_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS ft_sqlite3)

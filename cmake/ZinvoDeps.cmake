# Finds the system libraries through CMake's own packages or pkg-config.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(TBB REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(OPENGL REQUIRED IMPORTED_TARGET gl)
find_package(CURL REQUIRED)
# Debian's OpenImageIO CMake package names tool programs that only the
# openimageio-tools package installs, so its pkg-config file is used instead.
pkg_check_modules(OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
# ICU: Unicode properties and case mapping (key chords, cache names, palette).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

if(NOT ZINVO_FUZZ)
  find_package(GTest REQUIRED)
  if(ZINVO_BENCH)
    find_package(benchmark REQUIRED)
  endif()
  # whisper.cpp with ggml, built by tools/setup.sh into the dependency cache;
  # ZINVO_WHISPER_PREFIX (or CMAKE_PREFIX_PATH) points at its install folder.
  if(ZINVO_WHISPER_PREFIX)
    list(APPEND CMAKE_PREFIX_PATH ${ZINVO_WHISPER_PREFIX})
  endif()
  find_package(whisper CONFIG QUIET)
endif()

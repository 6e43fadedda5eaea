# The open-source packages the About window acknowledges: the one list of them. A row is shown
# only when the build really uses the package: when the program links one of the row's libraries
# (followed through the imported targets, so a library that comes in through another counts), or
# one of our libraries links its link item or carries its compile definition. Rows, one a line:
#   keys (library names, link items or definitions, comma-separated) | list | name | licence (SPDX)
#   | public source address
# Lists: "foundation" (every edition), "asr" (speech and text recognition), "onDeviceInference".
# The suite fails when the program links a library no row names (Acknowledgements.* test).
set(QUORLANE_ACKNOWLEDGEMENT_ROWS
  "Qt6Core,Qt6Gui,Qt6Widgets,Qt6DBus|foundation|Qt|LGPL-3.0-only|https://code.qt.io/cgit/qt/qtbase.git"
  "OpenGL,GLX,GL,EGL|foundation|libglvnd|MIT|https://gitlab.freedesktop.org/glvnd/libglvnd"
  "icuuc,icui18n,icudata|foundation|ICU|Unicode-DFS-2016|https://github.com/unicode-org/icu"
  "curl|foundation|curl|curl|https://github.com/curl/curl"
  "crypto,ssl|foundation|OpenSSL|Apache-2.0|https://github.com/openssl/openssl"
  "nlohmann_json::nlohmann_json|foundation|JSON for Modern C++|MIT|https://github.com/nlohmann/json"
  "ASIO_STANDALONE|foundation|Asio|BSL-1.0|https://github.com/chriskohlhoff/asio"
  "fmt|foundation|{fmt}|MIT|https://github.com/fmtlib/fmt"
  "spdlog|foundation|spdlog|MIT|https://github.com/gabime/spdlog"
  "png,png16|foundation|libpng|libpng-2.0|https://github.com/pnggroup/libpng"
  "z|foundation|zlib|Zlib|https://github.com/madler/zlib"
  "systemd|foundation|libsystemd|LGPL-2.1-or-later|https://github.com/systemd/systemd"
  "X11,Xi,Xtst,Xrandr,Xss,Xcomposite,XRes|foundation|libX11, libXi, libXtst, libXrandr, libXScrnSaver, libXcomposite, libXRes|MIT|https://gitlab.freedesktop.org/xorg/lib/libx11"
  "xkbcommon|foundation|libxkbcommon|MIT|https://github.com/xkbcommon/libxkbcommon"
  "xcb|foundation|libxcb|MIT|https://gitlab.freedesktop.org/xorg/lib/libxcb"
  "pulse|foundation|PulseAudio client library|LGPL-2.1-or-later|https://gitlab.freedesktop.org/pulseaudio/pulseaudio"
  "atspi|foundation|AT-SPI (at-spi2-core)|LGPL-2.1-or-later|https://gitlab.gnome.org/GNOME/at-spi2-core"
  "dbus-1|foundation|D-Bus|AFL-2.1 OR GPL-2.0-or-later|https://gitlab.freedesktop.org/dbus/dbus"
  "glib-2.0,gobject-2.0,gio-2.0|foundation|GLib|LGPL-2.1-or-later|https://gitlab.gnome.org/GNOME/glib"
  "pocketsphinx|asr|PocketSphinx|BSD-2-Clause|https://github.com/cmusphinx/pocketsphinx"
  "sphinxbase,sphinxad|asr|SphinxBase|BSD-2-Clause|https://github.com/cmusphinx/sphinxbase"
  "openblas|asr|OpenBLAS|BSD-3-Clause|https://github.com/OpenMathLib/OpenBLAS"
  "tesseract|asr|Tesseract|Apache-2.0|https://github.com/tesseract-ocr/tesseract"
  "archive|asr|libarchive|BSD-2-Clause|https://github.com/libarchive/libarchive"
)
# Parts of the C and C++ runtime the compiler brings with every program: not acknowledged.
set(QUORLANE_ACKNOWLEDGEMENT_SYSTEM_LIBRARIES c m dl rt pthread stdc++ gcc_s)

# The libraries (by name: "X11", "Qt6Widgets", "openblas") that the link items bring, followed
# through imported targets and our own libraries to the files they name.
function(quorlane_linked_library_names out)
  set(pending ${ARGN})
  set(seen "")
  set(names "")
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      list(APPEND pending "${CMAKE_MATCH_1}")
      continue()
    endif()
    # Flags (-pthread) and other generator expressions name no library.
    if(item MATCHES "^\\$<" OR item MATCHES "^-")
      continue()
    endif()
    if(NOT TARGET ${item})
      get_filename_component(name "${item}" NAME)
      string(REGEX REPLACE "^lib" "" name "${name}")
      string(REGEX REPLACE "\\.(so|a)(\\..*)?$" "" name "${name}")
      list(APPEND names "${name}")
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT imported)
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${item} ${property})
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
    if(imported)
      get_target_property(configurations ${item} IMPORTED_CONFIGURATIONS)
      set(locations IMPORTED_LOCATION)
      foreach(configuration IN LISTS configurations)
        list(APPEND locations IMPORTED_LOCATION_${configuration})
      endforeach()
      foreach(property IN LISTS locations)
        get_target_property(location ${item} ${property})
        if(location)
          list(APPEND pending "${location}")
          break()
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# A C++ string literal of `value` (escaped).
function(quorlane_cxx_literal out value)
  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# Writes the source that defines ThirdPartyLicenseCatalog's lists from the rows above, keeping
# the rows whose package one of our libraries (the QUORLANE_LIBRARIES property) uses, and at
# `report_path` the libraries linked with the row of each.
function(quorlane_write_acknowledgements path report_path)
  get_property(libraries GLOBAL PROPERTY QUORLANE_LIBRARIES)
  set(used "")
  set(linked "")
  foreach(name IN LISTS libraries)
    set(target quorlane_${name})
    if(name STREQUAL "main")
      set(target quorlane)
    endif()
    if(NOT TARGET ${target})
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_COMPILE_DEFINITIONS COMPILE_DEFINITIONS)
      get_target_property(items ${target} ${property})
      if(items)
        list(APPEND used ${items})
      endif()
    endforeach()
    quorlane_linked_library_names(names ${target})
    list(APPEND linked ${names})
  endforeach()
  list(REMOVE_DUPLICATES linked)
  list(APPEND used ${linked})

  # What the program links, each with the row that acknowledges it (empty: none does), for the
  # test that every linked library has a row.
  set(report "")
  foreach(library IN LISTS linked)
    if(library IN_LIST QUORLANE_ACKNOWLEDGEMENT_SYSTEM_LIBRARIES)
      continue()
    endif()
    set(acknowledged "")
    foreach(row IN LISTS QUORLANE_ACKNOWLEDGEMENT_ROWS)
      string(REPLACE "|" ";" fields "${row}")
      list(GET fields 0 keys)
      string(REPLACE "," ";" keys "${keys}")
      if(library IN_LIST keys)
        list(GET fields 2 acknowledged)
        break()
      endif()
    endforeach()
    string(APPEND report "${library}|${acknowledged}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${report_path} CONTENT "${report}" @ONLY)

  set(foundation "")
  set(asr "")
  set(onDeviceInference "")
  foreach(row IN LISTS QUORLANE_ACKNOWLEDGEMENT_ROWS)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 item)
    list(GET fields 1 group)
    list(GET fields 2 name)
    list(GET fields 3 license)
    list(GET fields 4 url)
    string(REPLACE "," ";" keys "${item}")
    set(shown FALSE)
    foreach(key IN LISTS keys)
      if(key IN_LIST used)
        set(shown TRUE)
      endif()
    endforeach()
    if(NOT shown)
      continue()
    endif()
    quorlane_cxx_literal(name "${name}")
    quorlane_cxx_literal(license "${license}")
    quorlane_cxx_literal(url "${url}")
    string(APPEND ${group} "        {${name}, ${license}, ${url}},\n")
  endforeach()

  set(text "// Generated by CMake from cmake/Acknowledgements.cmake: do not edit.
#include \"appmodel/ThirdPartyLicense.hpp\"

namespace quorlane::ThirdPartyLicenseCatalog {
")
  foreach(group foundation asr onDeviceInference)
    string(APPEND text "
const std::vector<ThirdPartyLicense>& ${group}() {
    static const std::vector<ThirdPartyLicense> rows{
${${group}}    };
    return rows;
}
")
  endforeach()
  string(APPEND text "
}  // namespace quorlane::ThirdPartyLicenseCatalog
")
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()

# Debian's copyright file, made from LICENSE so that the licence is set down
# once. It is in Debian's machine-readable format
# (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/): one
# paragraph naming the format and the program, one saying that every file
# is under the copyright line of LICENSE and the Expat licence (Debian's
# name for the MIT licence text), with that text in full, indented one
# space, a blank line written as " .".
#   debian_copyright(LICENSE_FILE OUTPUT_FILE)
function(debian_copyright licence_file output_file)
  file(READ "${licence_file}" licence)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${licence_file}")
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+)$")
    message(FATAL_ERROR "${licence_file} has no line 'Copyright (c) ...' followed by the licence text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  string(CONCAT content
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    " ${text}\n")
  # Written only when it changes, so that nothing rebuilds for nothing.
  file(CONFIGURE OUTPUT "${output_file}" CONTENT "${content}" @ONLY)
endfunction()

# SPDX-License-Identifier: MIT
# Writes the site's service worker from its template: the files it keeps
# with the SHA-256 of each, and a version that is the SHA-256 of them all,
# so that any change to the page or the engine is a new version (and a new
# cache) for browsers.
#   cmake -DSITE=DIR -DFILES=a|b|c -DTEMPLATE=sw.js.in -DOUTPUT=sw.js -P MakeServiceWorker.cmake
string(REPLACE "|" ";" files "${FILES}")
set(digests "")
set(quoted "")
foreach(file IN LISTS files)
  file(SHA256 "${SITE}/${file}" digest)
  string(APPEND digests "${file} ${digest}\n")
  if(quoted)
    string(APPEND quoted ", ")
  endif()
  string(APPEND quoted "'${file}': '${digest}'")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING "${version}" 0 16 SITE_VERSION)
set(SHELL_FILES "${quoted}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)

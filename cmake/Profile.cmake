# The compiled-in release settings of the two build profiles.
#
#   dev      the local release service on loopback over HTTPS, a minisign key pair and a CA made here
#            (in the build folder; the secret key never leaves it), the CA trusted as an extra root
#   release  the maker's release host and public key, both required; no extra root
#
# Results (cache-internal variables):
#   TOVARINE_FEED_ADDRESS       the release feed's address
#   TOVARINE_PUBLIC_KEY_TEXT    the minisign public key file, base64 on one line
#   TOVARINE_EXTRA_CA_FILE      a PEM file of one more trusted root, or empty
#   TOVARINE_WEBSITE            the maker's web site
#   TOVARINE_DEV_DIR            dev: the folder holding the service's keys and certificates

set(TOVARINE_RELEASE_HOST "" CACHE STRING "Release profile: the maker's release host name")
set(TOVARINE_RELEASE_PUBLIC_KEY "" CACHE STRING "Release profile: the maker's minisign public key text (base64)")
set(TOVARINE_RELEASE_WEBSITE "" CACHE STRING "Release profile: the maker's web site (https)")
set(TOVARINE_DEV_RELEASE_PORT 47211 CACHE STRING "Dev profile: the local release service's port on 127.0.0.1")

if(TOVARINE_PROFILE STREQUAL "release")
  if(NOT TOVARINE_RELEASE_HOST OR NOT TOVARINE_RELEASE_PUBLIC_KEY)
    message(FATAL_ERROR "The release profile needs TOVARINE_RELEASE_HOST and TOVARINE_RELEASE_PUBLIC_KEY")
  endif()
  if(NOT TOVARINE_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "TOVARINE_RELEASE_PUBLIC_KEY must be the base64 text of the minisign public key file")
  endif()
  set(TOVARINE_FEED_ADDRESS "https://${TOVARINE_RELEASE_HOST}/apps/brell/stable/latest.json" CACHE INTERNAL "")
  set(TOVARINE_PUBLIC_KEY_TEXT "${TOVARINE_RELEASE_PUBLIC_KEY}" CACHE INTERNAL "")
  set(TOVARINE_EXTRA_CA_FILE "" CACHE INTERNAL "")
  if(TOVARINE_RELEASE_WEBSITE)
    set(TOVARINE_WEBSITE "${TOVARINE_RELEASE_WEBSITE}" CACHE INTERNAL "")
  else()
    set(TOVARINE_WEBSITE "https://${TOVARINE_RELEASE_HOST}/" CACHE INTERNAL "")
  endif()
  return()
elseif(NOT TOVARINE_PROFILE STREQUAL "dev")
  message(FATAL_ERROR "TOVARINE_PROFILE must be dev or release, not ${TOVARINE_PROFILE}")
endif()

set(TOVARINE_DEV_DIR "${CMAKE_BINARY_DIR}/dev-release" CACHE INTERNAL "")
set(dir "${TOVARINE_DEV_DIR}")
file(MAKE_DIRECTORY "${dir}")

find_program(TOVARINE_OPENSSL openssl REQUIRED)
find_program(TOVARINE_MINISIGN minisign REQUIRED)

function(tovarine_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${TOVARINE_DEV_DIR}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd} failed: ${err}")
  endif()
endfunction()

# The service's CA and its server certificate for 127.0.0.1 and localhost. Made once per build folder
# (the server certificate again when its names change). Windows' TLS (Schannel) matches the host of
# an address only against DNS names, so 127.0.0.1 is a DNS name of the certificate as well as its
# IP address.
if(NOT EXISTS "${dir}/ca.pem")
  tovarine_run(${TOVARINE_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
               -days 3650 -subj "/CN=Tovarine local release service CA" -keyout ca.key -out ca.pem
               -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
endif()
set(server_ext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
set(old_ext "")
if(EXISTS "${dir}/server.ext")
  file(READ "${dir}/server.ext" old_ext)
endif()
if(NOT EXISTS "${dir}/server.pem" OR NOT old_ext STREQUAL server_ext)
  tovarine_run(${TOVARINE_OPENSSL} req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
               -subj "/CN=127.0.0.1" -keyout server.key -out server.csr)
  file(WRITE "${dir}/server.ext" "${server_ext}")
  tovarine_run(${TOVARINE_OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
               -days 3650 -extfile server.ext -out server.pem)
endif()

# The dev signing key pair, without a password. The secret key stays in the build folder.
if(NOT EXISTS "${dir}/minisign.pub")
  tovarine_run(${TOVARINE_MINISIGN} -G -W -f -p minisign.pub -s minisign.key)
endif()
# base64 of the whole public-key file, as the program reads it.
execute_process(COMMAND ${TOVARINE_OPENSSL} base64 -A -in minisign.pub WORKING_DIRECTORY "${dir}"
                OUTPUT_VARIABLE pub_b64 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(TOVARINE_FEED_ADDRESS "https://127.0.0.1:${TOVARINE_DEV_RELEASE_PORT}/apps/brell/stable/latest.json" CACHE INTERNAL "")
set(TOVARINE_PUBLIC_KEY_TEXT "${pub_b64}" CACHE INTERNAL "")
set(TOVARINE_EXTRA_CA_FILE "${dir}/ca.pem" CACHE INTERNAL "")
set(TOVARINE_WEBSITE "https://tovarine.example/" CACHE INTERNAL "")

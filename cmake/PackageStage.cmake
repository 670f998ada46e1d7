# Completes a package folder that `cmake --install <build> --component release` has
# laid out, before scripts/package zips it:
#   cmake -DSTAGE=<folder> [settings] -P cmake/PackageStage.cmake
# The folder's name is the package's; <folder>.files.sums is written beside it.
# Settings:
#   VH_NOTICES         the notices made from the link maps of both packages' builds
#                      (scripts/third-party-notices); they replace the build's copy, CRLF
#   VH_SIGN_CERT, VH_SIGN_KEY, VH_SIGN_TIME [, VH_SIGN_TIMESTAMP]
#                      sign mod_vhssl.dll and vhsslcheck.exe (Authenticode, SHA-256,
#                      osslsigncode) with that PEM certificate (chain) and key, at that
#                      time (seconds since 1970), with that RFC 3161 server if any;
#                      VH_SIGN_NAME is the description the signature names
# Then, after signing, so that they check what ships: SHA256SUMS of the folder's files,
# and <folder>.files.sums, the same sums by each file's path once unzipped, for the
# SHA256SUMS that scripts/package publishes beside the zips. Each file's mode is fixed
# (programs 755, the rest 644), whatever the umask.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${STAGE}")
  message(FATAL_ERROR "usage: cmake -DSTAGE=<package folder> [-DVH_NOTICES=<file>] [-DVH_SIGN_CERT=<pem> -DVH_SIGN_KEY=<pem> -DVH_SIGN_TIME=<seconds> [-DVH_SIGN_TIMESTAMP=<url>]] -P PackageStage.cmake")
endif()
set(stage ${STAGE})
get_filename_component(name ${stage} NAME)

if(VH_NOTICES)
  file(READ ${VH_NOTICES} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${stage}/THIRD-PARTY-NOTICES.txt "${text}")
endif()

if(VH_SIGN_CERT)
  find_program(VH_OSSLSIGNCODE osslsigncode REQUIRED)
  foreach(file mod_vhssl.dll vhsslcheck.exe)
    set(args sign -certs ${VH_SIGN_CERT} -key ${VH_SIGN_KEY} -h sha256 -time ${VH_SIGN_TIME}
             -n "${VH_SIGN_NAME}"
             -in ${stage}/${file} -out ${stage}/${file}.signed)
    if(VH_SIGN_TIMESTAMP)
      list(APPEND args -ts ${VH_SIGN_TIMESTAMP})
    endif()
    execute_process(COMMAND ${VH_OSSLSIGNCODE} ${args}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "signing ${file} failed: ${out}")
    endif()
    file(RENAME ${stage}/${file}.signed ${stage}/${file})
  endforeach()
endif()

file(GLOB files RELATIVE ${stage} ${stage}/*)
list(REMOVE_ITEM files SHA256SUMS)
# Byte order, as `LC_ALL=C sort` has it.
list(SORT files COMPARE STRING)
set(inside "")
set(beside "")
foreach(file IN LISTS files ITEMS SHA256SUMS)
  if(file STREQUAL SHA256SUMS)
    file(WRITE ${stage}/SHA256SUMS "${inside}")
  endif()
  if(file MATCHES "\\.(exe|dll)$")
    file(CHMOD ${stage}/${file} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${stage}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(SHA256 ${stage}/${file} sum)
  string(APPEND inside "${sum}  ${file}\n")
  string(APPEND beside "${sum}  ${name}/${file}\n")
endforeach()
file(WRITE ${stage}.files.sums "${beside}")

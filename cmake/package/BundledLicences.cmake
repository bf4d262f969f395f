# cmake -DLOCK=<package-lock.json> -DMODULES=<node_modules> -DHEADER=<file>
#       -DOUTPUT=<copyright> -P BundledLicences.cmake
#
# The package's copyright file: HEADER, then every npm module the pages'
# scripts bundle (the lockfile's packages that are not build tools), each
# with its version, its declared licence and its own licence text. A module
# without a licence file fails the build: nothing ships without its notice.
file(READ ${LOCK} lock)
file(READ ${HEADER} text)
string(JSON count LENGTH "${lock}" packages)
set(list "")
set(notices "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON key MEMBER "${lock}" packages ${index})
  if(key STREQUAL "")
    continue()
  endif()
  string(JSON dev ERROR_VARIABLE noDev GET "${lock}" packages ${key} dev)
  if(NOT noDev AND dev)
    continue()
  endif()
  string(REGEX REPLACE "^(.*/)?node_modules/" "" name "${key}")
  string(JSON version GET "${lock}" packages ${key} version)
  string(JSON licence ERROR_VARIABLE noLicence GET "${lock}" packages ${key} license)
  if(noLicence)
    message(FATAL_ERROR "${name} declares no licence")
  endif()
  file(GLOB licenceFiles ${MODULES}/${name}/LICENSE* ${MODULES}/${name}/LICENCE*
       ${MODULES}/${name}/license* ${MODULES}/${name}/COPYING*)
  if(NOT licenceFiles)
    message(FATAL_ERROR "${name} has no licence file in ${MODULES}/${name}")
  endif()
  list(GET licenceFiles 0 licenceFile)
  file(READ ${licenceFile} licenceText)
  string(STRIP "${licenceText}" licenceText)
  string(APPEND list " ${name} ${version} (${licence})\n")
  string(APPEND notices "\n-- ${name} ${version} --\n\n${licenceText}\n")
endforeach()
string(APPEND text "\n${list}${notices}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})

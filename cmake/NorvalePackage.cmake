# The Debian package of the application (scripts/package): what `install`
# puts under the prefix is the package's content, so the install rules of
# the folders (the executable, its desktop entry, the resource root) and
# those below (icons, documentation) are its one description. CPack's DEB
# generator builds it; dpkg-shlibdeps works out its dependencies from the
# libraries the executable links, dpkg records every file's MD5 sum, which
# the installed-file check reads back (app/composition/SignedLaunchBundle).

# The desktop's icon, drawn from the brand image at the sizes the hicolor
# theme has, and the window icon among the brand images. Without
# rsvg-convert (scripts/setup installs it) a development build goes without
# both; a packaged build cannot.
find_program(NORVALE_RSVG_CONVERT rsvg-convert)
set(norvale_icon_source ${PROJECT_SOURCE_DIR}/resources/Brand/zunkaicon.svg)
set(norvale_icon_name jp.quorel.foundation)
set(norvale_icon_sizes 16 24 32 48 64 128 256 512)
set(norvale_package_files)
if(NORVALE_RSVG_CONVERT)
  set(window_icon ${NORVALE_RESOURCE_STAGE}/Brand/Zunka.png)
  add_custom_command(OUTPUT ${window_icon}
    COMMAND ${NORVALE_RSVG_CONVERT} -w 256 -h 256 -o ${window_icon} ${norvale_icon_source}
    DEPENDS ${norvale_icon_source}
    VERBATIM)
  add_custom_target(norvale_window_icon ALL DEPENDS ${window_icon})
  add_dependencies(norvale_resources norvale_window_icon)
  foreach(size IN LISTS norvale_icon_sizes)
    set(folder ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps)
    add_custom_command(OUTPUT ${folder}/${norvale_icon_name}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${NORVALE_RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/${norvale_icon_name}.png
              ${norvale_icon_source}
      DEPENDS ${norvale_icon_source}
      VERBATIM)
    list(APPEND norvale_package_files ${folder}/${norvale_icon_name}.png)
  endforeach()
elseif(NORVALE_PACKAGED_RELEASE)
  message(FATAL_ERROR "The package's icons need rsvg-convert: run scripts/setup")
else()
  message(STATUS "No rsvg-convert: this build has no window icon (run scripts/setup)")
endif()

if(NOT NORVALE_PACKAGED_RELEASE)
  return()
endif()

# The package's version: the project's version and the build number as its
# Debian revision, so that a later build always installs over an earlier one.
set(NORVALE_PACKAGE_VERSION ${PROJECT_VERSION}-${NORVALE_BUILD_VERSION})
set(NORVALE_PACKAGE_MAINTAINER "NorvaleJP developers <packages@norvale-jp.example>")
string(TIMESTAMP NORVALE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(doc ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.in ${doc}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
  COMMAND gzip -9nfk ${doc}/changelog.Debian
  DEPENDS ${doc}/changelog.Debian
  VERBATIM)
set(lock ${PROJECT_SOURCE_DIR}/pages/package-lock.json)
add_custom_command(OUTPUT ${doc}/copyright
  COMMAND ${CMAKE_COMMAND} -DLOCK=${lock} -DMODULES=${PROJECT_SOURCE_DIR}/pages/node_modules
          -DHEADER=${PROJECT_SOURCE_DIR}/cmake/package/copyright.in -DOUTPUT=${doc}/copyright
          -P ${PROJECT_SOURCE_DIR}/cmake/package/BundledLicences.cmake
  DEPENDS ${lock} ${PROJECT_SOURCE_DIR}/cmake/package/copyright.in
          ${PROJECT_SOURCE_DIR}/cmake/package/BundledLicences.cmake
  VERBATIM)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/norvale-jp.1.in ${doc}/norvale-jp.1 @ONLY)
add_custom_command(OUTPUT ${doc}/norvale-jp.1.gz
  COMMAND gzip -9nfk ${doc}/norvale-jp.1
  DEPENDS ${doc}/norvale-jp.1
  VERBATIM)
list(APPEND norvale_package_files ${doc}/changelog.Debian.gz ${doc}/copyright ${doc}/norvale-jp.1.gz)
# What the package holds besides the executable and the resource root.
add_custom_target(norvale_package_files ALL DEPENDS ${norvale_package_files})

foreach(size IN LISTS norvale_icon_sizes)
  install(FILES ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${norvale_icon_name}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${norvale_icon_source} DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${norvale_icon_name}.svg)
install(FILES ${doc}/changelog.Debian.gz ${doc}/copyright
        DESTINATION share/doc/${NORVALE_PACKAGE_NAME})
install(FILES ${doc}/norvale-jp.1.gz DESTINATION share/man/man1)
# What lintian says of the package that is so on purpose, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/lintian-overrides
        DESTINATION share/lintian/overrides RENAME ${NORVALE_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NORVALE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NORVALE_BUILD_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NORVALE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack indents the lines after the first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "meeting notes with live transcripts and summaries
Zunka records a meeting's audio (the microphone and the sound other
applications play), streams it for live speech-to-text in Japanese, shows
the growing transcript and turns the recording into a summary in the
meeting's note. Around that: a note editor, search, folders, chat over
notes, saved prompts, calendar reminders and meeting detection.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program needs besides the libraries it links (dpkg-shlibdeps adds
# those to the Depends below):
# - a font with Japanese glyphs: every label is Japanese, so without one the
#   pages and menus are drawn as boxes and there is no usable screen;
# - a Secret Service (the desktop's keyring): without one a sign-in cannot be
#   kept and the keychain self-test fails, but the program starts and says so;
# - a sound server (PipeWire's PulseAudio server or PulseAudio itself): without
#   one nothing can be recorded, but notes, search and chat work;
# - a web browser, which the sign-in and the meetings' 参加 open (through the
#   desktop's default handler for https): needed to sign in, present on every
#   desktop;
# - a notification server and a status notifier host come with the desktop
#   (GNOME Shell has the first; the second is GNOME Shell's AppIndicator
#   extension): without them no reminder pops up (a refused notification is
#   reported, never silent) and no menu-bar item shows.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-ipafont-gothic | fonts-vlgothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring, pipewire-pulse | pulseaudio, firefox-esr | chromium | www-browser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "notification-daemon, gnome-shell-extension-appindicator")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# ridola_version_resource(<target> [DESCRIPTION text] [VERSION a.b.c.d])
# Embeds a VS_VERSIONINFO block made from the project's version (or the one
# given) into the executable <target>, in an ELF section of its own, after
# every link.
function(ridola_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "Kovat Ridola Backup Online")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT TARGET ridola_version_block)
    add_executable(ridola_version_block ${PROJECT_SOURCE_DIR}/cmake/version_block_writer.cpp)
    target_link_libraries(ridola_version_block PRIVATE platform common)
    set_target_properties(ridola_version_block PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  endif()
  if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY objcopy REQUIRED)  # from binutils, beside the compiler
  endif()
  set(block ${CMAKE_CURRENT_BINARY_DIR}/${target}.version_block)
  add_dependencies(${target} ridola_version_block)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ridola_version_block ${block} ${ARG_VERSION}
      "CompanyName=Kovat"
      "FileDescription=${ARG_DESCRIPTION}"
      "FileVersion=${ARG_VERSION}"
      "InternalName=$<TARGET_FILE_BASE_NAME:${target}>"
      "LegalCopyright=Kovat"
      "OriginalFileName=$<TARGET_FILE_NAME:${target}>"
      "ProductName=Kovat Ridola Backup Online"
      "ProductVersion=${ARG_VERSION}"
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.ridola_version
      --add-section .ridola_version=${block}
      --set-section-flags .ridola_version=noload,readonly
      $<TARGET_FILE:${target}>
    COMMENT "Embedding the version resource in ${target}"
    VERBATIM)
endfunction()

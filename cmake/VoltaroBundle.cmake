# Embeds a property list file into a target as the string kEmbeddedInfoPlist, the way a
# command-line tool carries its Info.plist in its own binary.
function(voltaro_embed_info_plist target plist_file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_info_plist.cpp")
  file(READ "${plist_file}" content)
  file(WRITE "${out}.tmp" "// Generated from ${plist_file}\nextern const char kEmbeddedInfoPlist[];\nconst char kEmbeddedInfoPlist[] = R\"VOLTAROPLIST(${content})VOLTAROPLIST\";\n")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  target_sources(${target} PRIVATE "${out}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${plist_file}")
endfunction()

# Object dictionaries: tools/odgen turns a dictionary source into the constant tables of one
# channel at build time; the generated files live in the build tree only.
#
#   fw_add_dictionary(<target> SOURCE <file.od> FORM plain|scrambled
#                     [CHANNEL 1|2] [NAME <basename>] [NAMESPACE <ns>] [BASE <byte address>]
#                     [DEFINES NAME=VALUE ...] [NO_FORM_CHECK])
#
# adds <basename>.cpp (default basename cood<CHANNEL>) to <target> and puts <basename>.h on its
# include path. CHANNEL 2 expects CHANNEL 1 of the same source and form in the same target and
# takes channel 1's OD_TBL2 where the two are byte for byte the same. FORM must match the image's decoder (fw_dictionary_form gives it); the
# generated unit asserts this unless NO_FORM_CHECK (test fixtures built in both forms).
#
#   fw_dictionary_form(<out-var> <image>)   plain for traction_master and converter_brake,
#                                           scrambled for the others

if(EXISTS /usr/bin/python3)
  set(FW_ODGEN_PYTHON /usr/bin/python3 CACHE FILEPATH "Python that runs the dictionary generator")
else()
  set(FW_ODGEN_PYTHON ${Python3_EXECUTABLE} CACHE FILEPATH "Python that runs the dictionary generator")
endif()
set(FW_ODGEN ${CMAKE_CURRENT_LIST_DIR}/../tools/odgen/odgen.py)
get_filename_component(FW_ODGEN ${FW_ODGEN} ABSOLUTE)

function(fw_dictionary_form out image)
  if(image STREQUAL "traction_master" OR image STREQUAL "converter_brake")
    set(${out} plain PARENT_SCOPE)
  else()
    set(${out} scrambled PARENT_SCOPE)
  endif()
endfunction()

function(fw_add_dictionary target)
  cmake_parse_arguments(A "NO_FORM_CHECK" "SOURCE;FORM;CHANNEL;NAME;NAMESPACE;BASE" "DEFINES" ${ARGN})
  if(NOT A_SOURCE OR NOT A_FORM)
    message(FATAL_ERROR "fw_add_dictionary(${target}): SOURCE and FORM are required")
  endif()
  if(NOT A_CHANNEL)
    set(A_CHANNEL 1)
  endif()
  if(NOT A_NAME)
    set(A_NAME cood${A_CHANNEL})
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/odgen_${target})
  file(MAKE_DIRECTORY ${dir})
  set(args ${src} --out-cpp ${dir}/${A_NAME}.cpp --out-h ${dir}/${A_NAME}.h
           --channel ${A_CHANNEL} --form ${A_FORM} --depfile ${dir}/${A_NAME}.d)
  if(A_NAMESPACE)
    list(APPEND args --namespace ${A_NAMESPACE})
  endif()
  if(DEFINED A_BASE)
    list(APPEND args --base ${A_BASE})
  endif()
  if(A_CHANNEL EQUAL 2)
    list(APPEND args --share-tbl2)
  endif()
  if(A_NO_FORM_CHECK)
    list(APPEND args --no-form-check)
  endif()
  foreach(d IN LISTS A_DEFINES)
    list(APPEND args -D ${d})
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/${A_NAME}.cpp ${dir}/${A_NAME}.h
    COMMAND ${FW_ODGEN_PYTHON} ${FW_ODGEN} ${args}
    DEPENDS ${src} ${FW_ODGEN}
    DEPFILE ${dir}/${A_NAME}.d
    COMMENT "Dictionary ${A_NAME} of ${target} (${A_FORM})"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${A_NAME}.cpp ${dir}/${A_NAME}.h)
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

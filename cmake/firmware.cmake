# Shared build rules: one source tree, two builds (host and Cortex-M4F target).
#
#   fw_add_library(name SOURCES ... [HOST_SOURCES ...] [ARM_SOURCES ...] [DEPS ...] [HOST_DEPS ...])
#   fw_add_host_test(name SOURCES ... [DEPS ...])      GoogleTest program, host build only
#   fw_add_target_test(name SOURCES ... [DEPS ...])    runs on the emulated Cortex-M4, target build only
#   fw_add_image(name LINKER_SCRIPT file FLASH_ORIGIN a FLASH_SIZE n RAM_ORIGIN a RAM_SIZE n
#                SOURCES ... [DEPS ...])              .elf/.bin/.hex/.map/size report, or a host program

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(FW_TARGET_ARM)
  set(FW_HOST OFF)
else()
  set(FW_HOST ON)
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Flags every piece of firmware code is built with, in both builds.
add_library(fw_options INTERFACE)
# FW_FUZZ: the clang build of the fuzz targets (canopen/tests/fuzz), whose warnings differ from
# GCC's and do not stop it.
option(FW_FUZZ "Build the fuzz targets (clang, libFuzzer)" OFF)
target_compile_options(fw_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -ffp-contract=off
  -Wall -Wextra $<$<NOT:$<BOOL:${FW_FUZZ}>>:-Werror> -Wshadow -Wdouble-promotion -Wno-missing-field-initializers)
target_include_directories(fw_options INTERFACE ${PROJECT_SOURCE_DIR})
if(FW_HOST)
  target_compile_definitions(fw_options INTERFACE FW_HOST=1)
  option(FW_SANITIZE "Build the host with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
  if(FW_SANITIZE)
    target_compile_options(fw_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(fw_options INTERFACE -fsanitize=address,undefined)
  endif()
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
else()
  target_compile_definitions(fw_options INTERFACE FW_TARGET=1)
  enable_testing()
endif()

function(fw_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;HOST_SOURCES;ARM_SOURCES;DEPS;HOST_DEPS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(FW_HOST)
    list(APPEND srcs ${A_HOST_SOURCES})
  else()
    list(APPEND srcs ${A_ARM_SOURCES})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC fw_options ${A_DEPS})
    if(FW_HOST AND A_HOST_DEPS)
      target_link_libraries(${name} PUBLIC ${A_HOST_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE fw_options ${A_DEPS})
  endif()
endfunction()

function(fw_add_host_test name)
  if(NOT FW_HOST)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE fw_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # -Wrestrict: GCC 12 reports std::string concatenation in optimised builds falsely.
  target_compile_options(${name} PRIVATE -Wno-shadow -Wno-restrict)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "FW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Pure logic built for the chip and run under qemu-system-arm (mps2-an386) with semihosting.
function(fw_add_target_test name)
  if(FW_HOST)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE fw_options qemu_runner ${A_DEPS})
  target_link_options(${name} PRIVATE
    -T${PROJECT_SOURCE_DIR}/platform/qemu/mps2_an386.ld -L${PROJECT_SOURCE_DIR}/cmake
    -Wl,-Map=$<TARGET_FILE:${name}>.map)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/platform/qemu/mps2_an386.ld;${PROJECT_SOURCE_DIR}/cmake/fw_rules.ld")
  add_test(NAME ${name}
    COMMAND timeout 60 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none
            -semihosting-config enable=on,target=native -kernel $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 90)
endfunction()

function(fw_add_image name)
  cmake_parse_arguments(A "" "LINKER_SCRIPT;FLASH_ORIGIN;FLASH_SIZE;RAM_ORIGIN;RAM_SIZE"
                        "SOURCES;HOST_SOURCES;ARM_SOURCES;DEPS;HOST_DEPS" ${ARGN})
  if(FW_HOST)
    add_executable(${name} ${A_SOURCES} ${A_HOST_SOURCES})
    target_link_libraries(${name} PRIVATE fw_options ${A_DEPS} ${A_HOST_DEPS})
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_ARM_SOURCES})
  target_link_libraries(${name} PRIVATE fw_options ${A_DEPS})
  target_link_options(${name} PRIVATE -T${A_LINKER_SCRIPT} -L${PROJECT_SOURCE_DIR}/cmake
    -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
    LINK_DEPENDS "${A_LINKER_SCRIPT};${PROJECT_SOURCE_DIR}/cmake/fw_rules.ld")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/size_report.py
            --size ${CMAKE_SIZE} --elf $<TARGET_FILE:${name}>
            --flash ${A_FLASH_ORIGIN}:${A_FLASH_SIZE} --ram ${A_RAM_ORIGIN}:${A_RAM_SIZE}
            --out $<TARGET_FILE_DIR:${name}>/${name}.size.txt
    VERBATIM)
endfunction()

# The images. Modules that differ per image are built once per image configuration, with
# FW_IMAGE_<NAME>=1 defined; platform/core/fw_image.h turns that into constants and macros.
set(FW_IMAGES traction_drive traction_master converter_brake dio_module dio_module_early)

function(_fw_image_define out image)
  string(TOUPPER "${image}" up)
  set(${out} "FW_IMAGE_${up}=1" PARENT_SCOPE)
endfunction()

# fw_add_variant_library(name SOURCES ... [HOST_SOURCES ...] [ARM_SOURCES ...] [DEPS ...] [IMAGES ...])
# makes name_<image> for every image (or those listed); "@IMAGE@" in DEPS names the same image's variant.
function(fw_add_variant_library name)
  cmake_parse_arguments(A "" "" "SOURCES;HOST_SOURCES;ARM_SOURCES;DEPS;HOST_DEPS;IMAGES" ${ARGN})
  if(NOT A_IMAGES)
    set(A_IMAGES ${FW_IMAGES})
  endif()
  foreach(image IN LISTS A_IMAGES)
    string(REPLACE "@IMAGE@" "${image}" deps "${A_DEPS}")
    string(REPLACE "@IMAGE@" "${image}" hdeps "${A_HOST_DEPS}")
    fw_add_library(${name}_${image} SOURCES ${A_SOURCES} HOST_SOURCES ${A_HOST_SOURCES}
                   ARM_SOURCES ${A_ARM_SOURCES} DEPS ${deps} HOST_DEPS ${hdeps})
    _fw_image_define(def ${image})
    get_target_property(type ${name}_${image} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_compile_definitions(${name}_${image} INTERFACE ${def})
    else()
      target_compile_definitions(${name}_${image} PUBLIC ${def})
    endif()
  endforeach()
endfunction()

# fw_add_variant_host_test(name SOURCES ... DEPS ... [IMAGES ...]): one test program per image,
# its cases named "<image>.<Suite>.<Case>".
function(fw_add_variant_host_test name)
  if(NOT FW_HOST)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;IMAGES" ${ARGN})
  if(NOT A_IMAGES)
    set(A_IMAGES ${FW_IMAGES})
  endif()
  foreach(image IN LISTS A_IMAGES)
    string(REPLACE "@IMAGE@" "${image}" deps "${A_DEPS}")
    add_executable(${name}_${image} ${A_SOURCES})
    target_link_libraries(${name}_${image} PRIVATE fw_options ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${name}_${image} PRIVATE -Wno-shadow -Wno-restrict)
    _fw_image_define(def ${image})
    target_compile_definitions(${name}_${image} PRIVATE ${def})
    gtest_discover_tests(${name}_${image} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${image}."
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "FW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# Build constants of the version record (short hash, commit time, changed files), refreshed on
# every build. Targets that need them link fw_build_version.
set(FW_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
add_custom_target(fw_build_version_header
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR} -DOUT=${FW_GENERATED_DIR}/fw_build_version.h
          -P ${PROJECT_SOURCE_DIR}/cmake/build_version.cmake
  BYPRODUCTS ${FW_GENERATED_DIR}/fw_build_version.h
  COMMENT "Build constants from the source revision")
add_library(fw_build_version INTERFACE)
target_include_directories(fw_build_version INTERFACE ${FW_GENERATED_DIR})
add_dependencies(fw_build_version fw_build_version_header)

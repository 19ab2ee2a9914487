# SD-card services of the I/O module: card manager, remote card access, data log files and
# event journal, for both revisions. They reach the card only through the FAT layer; the
# image links dio_sd_fattime_<image> for the layer's time stamps (the tests take the host
# clock instead, and the stack's test binding for the channel record).
set(_sd_dir ${CMAKE_CURRENT_LIST_DIR})
fw_add_variant_library(dio_sd_services
  SOURCES ${_sd_dir}/sd_fifo.cpp ${_sd_dir}/card_manager.cpp ${_sd_dir}/card_delete.cpp ${_sd_dir}/card_stats.cpp
          ${_sd_dir}/card_time.cpp ${_sd_dir}/card_fat_stamp.cpp ${_sd_dir}/card_journal.cpp ${_sd_dir}/card_path.cpp
          ${_sd_dir}/remote_card.cpp
          ${_sd_dir}/log_data.cpp ${_sd_dir}/event_journal.cpp
  IMAGES dio_module dio_module_early
  DEPS common_@IMAGE@ canopen_@IMAGE@ fatfs)
# The journal is single-byte cp1251 text: every string constant of the services is stored so.
foreach(_image IN ITEMS dio_module dio_module_early)
  target_compile_options(dio_sd_services_${_image} PRIVATE -fexec-charset=CP1251)
endforeach()
fw_add_variant_library(dio_sd_fattime SOURCES ${_sd_dir}/sd_fattime.cpp
  IMAGES dio_module dio_module_early DEPS dio_sd_services_@IMAGE@)

file(GLOB _sd_tests CONFIGURE_DEPENDS ${_sd_dir}/tests/*_test.cpp)
if(FW_HOST AND _sd_tests)
  file(GLOB _sd_test_support CONFIGURE_DEPENDS ${_sd_dir}/tests/support/*.cpp)
  fw_add_variant_host_test(dio_sd_services_tests
    SOURCES ${_sd_tests} ${_sd_test_support} ${PROJECT_SOURCE_DIR}/platform/fatfs/tests/fat_tools.cpp
            ${PROJECT_SOURCE_DIR}/common/tests/support/fake_time_sources.cpp
            ${PROJECT_SOURCE_DIR}/common/tests/support/fake_param_memory.cpp
            ${PROJECT_SOURCE_DIR}/platform/fatfs/host/host_clock.cpp
            ${PROJECT_SOURCE_DIR}/canopen/tests/support/fake_can.cpp
    IMAGES dio_module dio_module_early
    DEPS dio_sd_services_@IMAGE@ fatfs_host_disk platform_host)
endif()

# The same bench with the image's own time stamps in place of the host clock.
if(FW_HOST)
  fw_add_variant_host_test(dio_sd_fattime_tests
    SOURCES ${_sd_dir}/tests/fattime/sd_fattime_check.cpp ${_sd_dir}/sd_fattime.cpp ${_sd_test_support}
            ${PROJECT_SOURCE_DIR}/platform/fatfs/tests/fat_tools.cpp
            ${PROJECT_SOURCE_DIR}/common/tests/support/fake_time_sources.cpp
            ${PROJECT_SOURCE_DIR}/common/tests/support/fake_param_memory.cpp
            ${PROJECT_SOURCE_DIR}/canopen/tests/support/fake_can.cpp
    IMAGES dio_module dio_module_early
    DEPS dio_sd_services_@IMAGE@ fatfs_host_disk platform_host)
endif()

# Smoke run of emccd-bench: it must finish cleanly and print every summary figure.
execute_process(COMMAND ${BENCH} --short --benchmark_min_time=0.01
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
                TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "emccd-bench ended with ${result}")
endif()

set(number "-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?")
foreach(figure IN ITEMS
    grab_overhead_ratio_32 grab_overhead_ratio_512 grab_overhead_ratio_1024
    grab_overhead_ratio_2048 grabs_per_s_sync_32 grabs_per_s_async_32 plugin_added_ns_32
    sdk_calls_extra_per_grab_32
    pipeline_efficiency_async_E5_P2 pipeline_efficiency_sync_E5_P2
    pipeline_efficiency_async_E5_P8 pipeline_efficiency_sync_E5_P8
    pipeline_efficiency_async_E10_P10 pipeline_efficiency_sync_E10_P10 sim_idle_lag_ms
    stream_rate_ratio_128 stream_rate_ratio_512 stream_rate_ratio_1024
    single_rate_ratio_128 single_rate_ratio_512 single_rate_ratio_1024
    stream_lost_128 stream_lost_512 stream_lost_1024
    stream_rate_ratio_scene_512 stream_rate_ratio_scene_1024 stream_lost_scene_512
    stream_lost_scene_1024 stream_cheap_scene_512 stream_cheap_scene_1024
    pipeline_ratio_async_E5_P2 pipeline_ratio_sync_E5_P2
    pipeline_ratio_async_E5_P8 pipeline_ratio_sync_E5_P8
    pipeline_ratio_async_E10_P10 pipeline_ratio_sync_E10_P10
    sync_ratio_tiff_512 sync_ratio_tiff_stack_512
    stream_rate_ratio_crop_128 stream_rate_ratio_crop_64 stream_lost_crop_128 stream_lost_crop_64
    stream_rate_ratio_crop_files_128 stream_rate_ratio_crop_files_64
    stream_lost_crop_files_128 stream_lost_crop_files_64
    series_acquired_1000 series_delivered_1000 series_lost_1000 series_cycle_ms)
  if(NOT output MATCHES "\n${figure} ${number}\n")
    message(FATAL_ERROR "summary line ${figure} missing")
  endif()
endforeach()
# Exact figures: no grab may allocate host memory.
foreach(figure IN ITEMS allocs_per_grab_sync allocs_per_grab_async allocs_per_grab)
  if(NOT output MATCHES "\n${figure} 0\n")
    message(FATAL_ERROR "${figure} is not 0")
  endif()
endforeach()
# Every goal is judged, met or not: the timing ones mean little in a brief run on a shared machine.
foreach(figure IN ITEMS pipeline_ratio_async_E5_P2 pipeline_efficiency_sync_E10_P10
    grab_overhead_ratio_1024 allocs_per_grab write_ratio write_ratio_fits_512
    write_ratio_fits_cube_1024)
  if(NOT output MATCHES "\ntarget ${figure} (<=|>=) ${number}: ${number} (met|MISSED)\n")
    message(FATAL_ERROR "target line ${figure} missing")
  endif()
endforeach()
if(NOT output MATCHES "\ntarget allocs_per_grab <= 0: 0\\.000 met\n")
  message(FATAL_ERROR "the allocation target is not met")
endif()
# Exact figures: the kinetic series delivers every one of its frames, and takes no more.
foreach(figure IN ITEMS "series_acquired_1000 <=" "series_delivered_1000 >=")
  if(NOT output MATCHES "\ntarget ${figure} 1000: 1000\\.000 met\n")
    message(FATAL_ERROR "target ${figure} 1000 is not met")
  endif()
endforeach()

# What the two drivers of an outside project share (check_install.cmake,
# check_subproject.cmake): running a command, reading one compile command,
# and comparing the outside program's output with pflik-cli's.

# Runs the command ARGN; stops with <what>, the exit status and both output
# streams when it fails. Sets `output` in the caller to its standard output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 240)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Sets <var> to the command that compiles <source> (an absolute path) in
# <build>/compile_commands.json, or stops when there is none. The file is
# the one CMake's Makefile and Ninja generators write: one "command" line,
# then the "file" line, per entry. Only those lines are read: the brackets
# around the entries would join the lines of a CMake list.
function(compile_command var build source)
  file(STRINGS ${build}/compile_commands.json lines REGEX "^ *\"(command|file)\": ")
  set(command "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *\"command\": \"(.*)\",?$")
      set(command "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *\"file\": \"(.*)\",?$" AND CMAKE_MATCH_1 STREQUAL source)
      set(${var} " ${command} " PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no compile command for ${source} in ${build}/compile_commands.json")
endfunction()

# Runs the program <target> built in <build> and pflik-cli <cli> on a small
# model written into <work>: the program's output must be "version
# <version>", then pflik-cli's lines, digit for digit, five finite values.
function(compare_with_cli build target work cli version)
  # Two states, a quadratic block of one, two series, five periods, 2000
  # particles: the header, then the twelve blocks in column-major order.
  set(model ${work}/model.txt)
  file(WRITE ${model} "11 2000 2 1 2 5\n"
       "0.1 -0.05\n"                                # trans_const
       "0.8 0.1 -0.2 0.5\n"                         # trans_matrix
       "0.3 0 0.05 0.2\n"                           # shock_loading
       "0 0.2\n"                                    # obs_const
       "0.5 0.1 1.0 0.0 0.3 1.0\n"                  # obs_loading, 2 x 3
       "0.4 0 0 0.6\n"                              # obs_noise_scale
       "0.05\n"                                     # quad_const
       "0.2 0.1 -0.1\n"                             # quad_linear
       "0.1 0 0 0 0.05 0.02 0 0.02 0.03\n"          # quad_hessian, 3 x 3
       "0.3 -0.1 0.5 0.2 0.0 0.1 0.4 -0.3 0.6 0.2\n"  # observations, 5 x 2
       "0 0\n"                                      # init_mean
       "1 0 0.2 0.8\n")                             # init_chol

  file(GLOB_RECURSE app LIST_DIRECTORIES false ${build}/${target} ${build}/${target}.exe)
  if(NOT app)
    message(FATAL_ERROR "no ${target} built in ${build}")
  endif()
  list(GET app 0 app)
  run("${app}" ${app} ${model})
  set(got "${output}")
  run("pflik-cli" ${cli} ${model})
  set(expected "version ${version}\n${output}")

  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "the outside program differs from pflik-cli:\n"
                        "--- outside program\n${got}--- version ${version} and pflik-cli\n${expected}")
  endif()
  string(REGEX MATCHALL "\n" lines "${output}")
  list(LENGTH lines periods)
  if(NOT periods EQUAL 5 OR output MATCHES "NaN|Inf")
    message(FATAL_ERROR "pflik-cli gives ${periods} lines, not 5 finite values:\n${output}")
  endif()
  set(output "${got}" PARENT_SCOPE)
endfunction()

# quorl_elf_set_warnings(target): the project's warning set, -Werror in developer builds,
# and path maps so that __FILE__ and std::source_location name files relative to the
# source root (no build-machine path ends up in a binary or a report).
function(quorl_elf_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(QUORL_ELF_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

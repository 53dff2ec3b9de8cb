# kelvo_warnings(target): the warning set every target of ours builds with. Third-party headers
# (Qt, GTest, GMP) come in as system includes, so -Werror only bites on our own code.
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
endfunction()

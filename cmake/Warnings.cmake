# Warnings on for every target, in each compiler's own terms. The sources are UTF-8
# (the programs' texts are Chinese), which MSVC must be told.
if(MSVC)
  add_compile_options(/W4 /utf-8 /permissive-)
else()
  add_compile_options(-Wall -Wextra -Wpedantic)
endif()

# Warnings on everywhere; the build stays free of them.
add_compile_options(-Wall -Wextra)

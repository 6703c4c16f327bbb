# zarn_embed(<out-var> SYMBOL <c identifier> FILE <input> MODE raw|brotli|rgba32)
# Turns a file into a generated .cpp that defines `zarn::embedded::<SYMBOL>::bytes` as a byte
# span, and a header "embedded/<SYMBOL>.hpp" (under the generated include directory) that
# declares it, with `text()` beside it for raw files. Both go into <out-var>, to be listed in
# the sources of the target whose files include the header.
# brotli stores the file compressed; rgba32 decodes a 32x32 PNG into raw opaque RGBA pixels.
function(zarn_embed out_var)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE;MODE" "" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/generated/embedded)
  set(source ${dir}/${ARG_SYMBOL}.cpp)
  set(header ${dir}/${ARG_SYMBOL}.hpp)
  # Ninja creates an output's directory by itself; Makefiles do not.
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${source} ${header}
    COMMAND zarn_embed ${ARG_MODE} ${ARG_SYMBOL} ${ARG_FILE} ${source} ${header}
    DEPENDS zarn_embed ${ARG_FILE}
    COMMENT "Embedding ${ARG_FILE} (${ARG_MODE})"
    VERBATIM)
  set(${out_var} ${${out_var}} ${source} ${header} PARENT_SCOPE)
endfunction()

# zarn_scaled_icon(<out-var> SIZE <pixels> FROM <artwork.png> OUTPUT <file.png>)
# Makes <file.png>, the artwork scaled to a <pixels> square, at build time, and appends its
# path to <out-var>. A file made here can be used only by targets of the calling directory.
function(zarn_scaled_icon out_var)
  cmake_parse_arguments(ARG "" "SIZE;FROM;OUTPUT" "" ${ARGN})
  get_filename_component(dir ${ARG_OUTPUT} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND zarn_scale_icon ${ARG_FROM} ${ARG_SIZE} ${ARG_OUTPUT}
    DEPENDS zarn_scale_icon ${ARG_FROM}
    COMMENT "Scaling ${ARG_FROM} to ${ARG_SIZE}x${ARG_SIZE}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${ARG_OUTPUT} PARENT_SCOPE)
endfunction()

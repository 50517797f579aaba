# quorl_embed_shader(TARGET t SOURCE file.vert NAME symbol [INCLUDES dir...])
# Compiles GLSL to SPIR-V with glslangValidator at build time and adds a
# generated header <symbol>.h (a uint32_t array `symbol`) to the target.
include_guard(GLOBAL)
find_program(QUORL_GLSLANG glslangValidator REQUIRED)

function(quorl_embed_shader)
  cmake_parse_arguments(S "" "TARGET;SOURCE;NAME" "INCLUDES;DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(header ${out_dir}/${S_NAME}.h)
  get_filename_component(source ${S_SOURCE} ABSOLUTE)
  set(include_flags)
  foreach(dir IN LISTS S_INCLUDES)
    get_filename_component(abs ${dir} ABSOLUTE)
    list(APPEND include_flags -I${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${QUORL_GLSLANG} -V --target-env vulkan1.2 ${include_flags} --vn ${S_NAME}
            -o ${header} ${source}
    DEPENDS ${source} ${S_DEPENDS}
    COMMENT "Compiling ${S_SOURCE} to SPIR-V"
    VERBATIM)
  target_sources(${S_TARGET} PRIVATE ${header})
  target_include_directories(${S_TARGET} PRIVATE ${out_dir})
endfunction()

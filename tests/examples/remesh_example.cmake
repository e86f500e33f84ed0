# The example host over well-formed and malformed files: each case writes an
# input, runs the program and checks its exit code and what it printed.
# Arguments: -DEXAMPLE=<the remesh program> -DWORK=<a scratch directory>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
set(cases 0)

# expect(<case> <input file name> <content> <exit code> <regex of the output> [args...])
function(expect name input content code pattern)
  math(EXPR n "${cases} + 1")
  set(cases ${n} PARENT_SCOPE)
  set(path "${WORK}/${input}")
  file(WRITE "${path}" "${content}")
  execute_process(COMMAND "${EXAMPLE}" ${ARGN} "${path}" "${WORK}/${name}.obj"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(printed "${out}${err}")
  if(NOT rc STREQUAL "${code}" OR NOT printed MATCHES "${pattern}")
    message(SEND_ERROR "${name}: exit ${rc} (expected ${code}), output:\n${printed}\n"
                       "expected to match: ${pattern}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

set(cube_off [=[OFF 8 6 0
# a cube of quads, counts on the header line
-1 -1 -1
-1 1 -1
1 1 -1
1 -1 -1
-1 -1 1
-1 1 1
1 1 1
1 -1 1
4  0 3 7 4
4  3 2 6 7
4  2 1 5 6
4  1 0 4 5   0.5 0.5 0.5
4  4 7 6 5
4  0 1 2 3
]=])
set(cube_obj [=[# a cube with texture and normal numbers and relative indices
o cube
v -1 -1 -1
v -1 1 -1
v 1 1 -1
v 1 -1 -1
vt 0 0
vn 0 0 1
v -1 -1 1
v -1 1 1
v 1 1 1
v 1 -1 1
f 1/1 4/1 8/1 5/1
f 4//1 3//1 7//1 8//1
f 3/1/1 2/1/1 6/1/1 7/1/1
f -7 -8 -4 -3
f 5 8 7 6
f 1 2 3 -6
]=])

# The cube in an OFF variant: `keyword`, then `extra` after every vertex's
# three numbers (texture coordinates, colours, normals).
function(cube_variant out keyword extra)
  set(text "${keyword}\n8 6 0\n")
  foreach(v "-1 -1 -1" "-1 1 -1" "1 1 -1" "1 -1 -1" "-1 -1 1" "-1 1 1" "1 1 1" "1 -1 1")
    string(APPEND text "${v} ${extra}\n")
  endforeach()
  string(APPEND text "4 0 3 7 4\n4 3 2 6 7\n4 2 1 5 6\n4 1 0 4 5 255 0 0\n4 4 7 6 5\n4 0 1 2 3\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(triangles -s "method = triangles")
# OFF variants: the extra vertex columns are skipped, whatever they hold.
set(read_cube "read .*: 8 vertices, 12 triangles.*wrote ")
foreach(variant
    "off_colours|COFF|0.5 0.5 0.5 1"
    "off_normals|NOFF|0 0 1"
    "off_colours_normals|CNOFF|0 0 1 0.5 0.5 0.5 1"
    "off_texture|STOFF|0.25 0.75"
    "off_texture_colours_normals|STCNOFF|0 0 1 255 128 0 0.25 0.75")
  string(REPLACE "|" ";" fields "${variant}")
  list(GET fields 0 name)
  list(GET fields 1 keyword)
  list(GET fields 2 extra)
  cube_variant(text ${keyword} "${extra}")
  expect(${name} cube.off "${text}" 0 "${read_cube}" ${triangles})
endforeach()
expect(off_quads cube.off "${cube_off}" 0 "preprocessing.*wrote .*quads_asked = 2000.*seconds = [0-9]+\\.[0-9][0-9][0-9]" ${triangles})
expect(default_method cube.off "${cube_off}" 0 "layout.*quantization.*wrote .*, [1-9][0-9]* hard edges\nquads_asked = 300\n.*\nquads = [1-9][0-9]*\n.*pieces = 1\npieces_through_fallback = 0\n" -s "quads = 300")
expect(instant_meshes cube.off "${cube_off}" 0 "wrote .*\nquads = [1-9][0-9]*\n" -s "method = instant-meshes\nquads = 300")
expect(obj_forms cube.obj "${cube_obj}" 0 "read .*: 8 vertices, 12 triangles.*wrote " ${triangles})
expect(library_error cube.off "${cube_off}" 1 "remesh: invalid parameters: unknown preset" -p blobby)
expect(settings_error cube.off "${cube_off}" 1 "remesh: parse error at line 1" -s "quads = many")
expect(wrong_extension cube.ply "${cube_off}" 1 "must be an .off or .obj file")
expect(off_no_header bad.off "8 6 0\n" 1 "not an OFF file")
expect(off_index_past_end bad.off "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n" 1 "bad.off:6: vertex 3 does not exist")
expect(off_negative_index bad.off "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n" 1 "vertex -1 does not exist")
expect(off_short_face bad.off "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n" 1 "fewer than 3 vertex indices")
expect(off_truncated bad.off "OFF\n4 2 0\n0 0 0\n1 0 0\n" 1 "ends after 2 of 4 vertices")
expect(off_huge_count bad.off "OFF\n99999999999 1 0\n" 1 "99999999999 vertices, more than")
expect(off_bad_number bad.off "OFF\n3 1 0\n0 0 zero\n1 0 0\n0 1 0\n3 0 1 2\n" 1 "bad.off:3: a vertex needs three numbers")
expect(off_float_overflow bad.off "OFF\n3 1 0\n0 0 1e39\n1 0 0\n0 1 0\n3 0 1 2\n" 1 "fit a float")
expect(off_no_faces bad.off "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n" 1 "has no faces")
expect(off_empty bad.off "" 1 "bad.off: not an OFF file \\(no OFF header\\)")
expect(off_unknown_keyword bad.off "XOFF\n3 1 0\n" 1 "bad.off:1: not an OFF file")
expect(off_four_coordinates bad.off "4OFF\n3 1 0\n0 0 0 1\n" 1 "bad.off:1: 4OFF is not read: only three coordinates per vertex are")
expect(off_colours_four_coordinates bad.off "C4OFF\n3 1 0\n" 1 "bad.off:1: C4OFF is not read")
expect(off_own_dimension bad.off "nOFF\n4\n3 1 0\n" 1 "bad.off:1: nOFF is not read")
expect(off_binary bad.off "OFF BINARY\n" 1 "bad.off:1: binary OFF is not read: write the file as text")
expect(off_colours_short_vertex bad.off "COFF\n3 1 0\n0 0\n" 1 "bad.off:3: a vertex needs three numbers")
expect(obj_index_zero bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n" 1 "bad.obj:4: vertex 0 does not exist")
expect(obj_relative_past_start bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n" 1 "vertex 0 does not exist")
expect(obj_two_corners bad.obj "v 0 0 0\nv 1 0 0\nf 1 2\n" 1 "at least three vertices")
expect(obj_short_vertex bad.obj "v 0 0\n" 1 "bad.obj:1: a vertex needs three numbers")
expect(obj_not_a_number bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n" 1 "starts with a vertex number")
expect(obj_texture_missing bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n" 1 "bad.obj:4: texture coordinate 1 does not exist \\(0 so far\\)")
expect(obj_normal_missing bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n" 1 "bad.obj:5: normal 2 does not exist \\(1 so far\\)")
expect(obj_relative_texture_past_start bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/-1 2/-2 3/-1\n" 1 "texture coordinate 0 does not exist \\(1 so far\\)")
foreach(corner "1/x/1" "1//" "1/" "1/1/1/1" "1x")
  expect(obj_bad_corner bad.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf ${corner} 2 3\n" 1 "bad.obj:6: a face corner is v, v/vt, v//vn or v/vt/vn")
endforeach()
expect(obj_non_finite bad.obj "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n" 1 "remesh: invalid mesh: vertex 0 is not finite" ${triangles})

execute_process(COMMAND "${EXAMPLE}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: remesh")
  message(SEND_ERROR "no arguments: exit ${rc}, ${err}")
  math(EXPR failures "${failures} + 1")
endif()
math(EXPR cases "${cases} + 1")

math(EXPR passed "${cases} - ${failures}")
message("${passed} passed, ${failures} failed")

# Writes the seed corpora into OUT (one folder per target) from the test fixtures and the tools.
# cmake -DOUT=... -DSRC=... -DQVLUAC=... -DQVPACK=... -DZXMLPACK=... -P seeds.cmake
foreach(t chunk undump strlib zxml xml stringtable pack prefs hiscores http)
  file(MAKE_DIRECTORY ${OUT}/${t})
endforeach()

file(GLOB _lua ${SRC}/tests/fixtures/script/*.lua)
foreach(f ${_lua})
  get_filename_component(n ${f} NAME_WE)
  file(COPY ${f} DESTINATION ${OUT}/chunk)
  execute_process(COMMAND ${QVLUAC} -o ${OUT}/undump/${n}.out ${f})
  file(COPY ${OUT}/undump/${n}.out DESTINATION ${OUT}/chunk)
endforeach()

# Format or pattern, byte 1, subject, byte 1, replacement.
string(ASCII 1 _sep)
file(WRITE ${OUT}/strlib/format "%5.2f %s %d %q %x %-8s|${_sep}hello \"world\"\n${_sep}%1")
file(WRITE ${OUT}/strlib/captures "(%w+)=(%d*)${_sep}key=123 b=4${_sep}<%2>")
file(WRITE ${OUT}/strlib/balance "%b()[^a-z]*$${_sep}(x(y)z) 12${_sep}%0")

set(_xml "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n"
         "<Row><Cell><Data ss:Type=\"String\">LABEL_ONE</Data></Cell>"
         "<Cell><Data ss:Type=\"String\">Hello %1% &amp; %LABEL_TWO%</Data></Cell></Row>\n"
         "<Row><Cell><Data ss:Type=\"String\">LABEL_TWO</Data></Cell>"
         "<Cell><Data ss:Type=\"String\">World &#65;&lt;</Data></Cell></Row>\n"
         "</Table></Worksheet></Workbook>\n")
string(JOIN "" _xml ${_xml})
file(WRITE ${OUT}/xml/strings.xml "${_xml}")
execute_process(COMMAND ${ZXMLPACK} ${OUT}/xml/strings.xml ${OUT}/xml/strings.zxml)
foreach(t zxml stringtable)
  file(COPY ${OUT}/xml/strings.zxml DESTINATION ${OUT}/${t})
endforeach()
file(COPY ${OUT}/xml/strings.xml DESTINATION ${OUT}/stringtable)

execute_process(COMMAND ${QVPACK} -o ${OUT}/pack/fixtures.qvp ${SRC}/tests/fixtures/script)

# First byte: '0' scores reply, '1' tables reply, '3' save-file text.
file(WRITE ${OUT}/hiscores/scores "0<hiscore><scores><score name=\"a\" score=\"5\" rank=\"1\" account=\"true\" data=\"d\"/></scores></hiscore>")
file(WRITE ${OUT}/hiscores/tables "1<hiscore><tables><table table=\"t1\" name=\"One\"/></tables></hiscore>")
file(WRITE ${OUT}/hiscores/save "3<user player=\"A\" name=\"n\" pass=\"p\"/><score name=\"arcade\"><row rank=\"1\" score=\"9\" submit=\"2\" guid=\"g\" name=\"A\"/></score><medals user=\"A\"><medal medalname=\"M\" mode=\"arcade\"/></medals>")
file(WRITE ${OUT}/hiscores/save_digest "4<user player=\"A\" name=\"n\" pass=\"p\"/><score name=\"arcade\"><row rank=\"1\" score=\"9\" submit=\"2\" guid=\"g\" name=\"A\"/></score><medals user=\"A\"><medal medalname=\"M\" mode=\"arcade\"/></medals>")

# First byte: '0' table list, '1' scores of a table, '2' a submission; then the raw HTTP reply.
set(_tables "<hiscore><tables><table table=\"t1\" name=\"One\"/></tables></hiscore>")
string(LENGTH "${_tables}" _tables_len)
string(ASCII 13 _cr)
set(_nl "${_cr}\n")
file(WRITE ${OUT}/http/length "0HTTP/1.1 200 OK${_nl}Content-Type: text/xml${_nl}Content-Length: ${_tables_len}${_nl}${_nl}${_tables}")
file(WRITE ${OUT}/http/chunked "1HTTP/1.1 200 OK${_nl}Transfer-Encoding: chunked${_nl}${_nl}1a${_nl}<hiscore><scores><score na${_nl}2e${_nl}me=\"a\" score=\"5\" rank=\"1\"/></scores></hiscore>${_nl}0${_nl}${_nl}")
file(WRITE ${OUT}/http/truncated "2HTTP/1.1 200 OK${_nl}Content-Length: 400${_nl}${_nl}<hiscore><submit result=\"ok\"")
file(WRITE ${OUT}/http/error "0HTTP/1.0 500 Internal Server Error${_nl}${_nl}<html>down</html>")

# A small font made by the font tool: a space, straight and curved glyphs, an accented letter.
file(MAKE_DIRECTORY ${OUT}/vecfont)
if(MVECFONT AND DEJAVU_SANS)
  execute_process(COMMAND ${MVECFONT} -r 0x20,0x41,0x57,0x5f,0x6f,0xe9 -t 0.01 -o ${OUT}/vecfont/small.mvec ${DEJAVU_SANS}
                  OUTPUT_QUIET)
endif()

if(FUZZ_PREFS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QV_FUZZ_SEED=${OUT}/prefs/store ${FUZZ_PREFS} -runs=0
                  OUTPUT_QUIET ERROR_QUIET)
endif()

# Small images the real encoders wrote (tests/fixtures/images), one folder per reader.
foreach(t png jpeg jp2)
  file(MAKE_DIRECTORY ${OUT}/${t})
endforeach()
file(GLOB _png ${SRC}/tests/fixtures/images/*.png)
file(GLOB _jpeg ${SRC}/tests/fixtures/images/*.jpg)
file(GLOB _jp2 ${SRC}/tests/fixtures/images/*.jp2 ${SRC}/tests/fixtures/images/*.j2k)
file(COPY ${_png} DESTINATION ${OUT}/png)
file(COPY ${_jpeg} DESTINATION ${OUT}/jpeg)
file(COPY ${_jp2} DESTINATION ${OUT}/jp2)

# Animation descriptions (versions 1 and 2) and a one-triangle mesh (tests/fixtures/anim).
foreach(t anm mesh)
  file(MAKE_DIRECTORY ${OUT}/${t})
endforeach()
file(GLOB _anm ${SRC}/tests/fixtures/anim/*.anm)
file(GLOB _mesh ${SRC}/tests/fixtures/anim/*.mesh)
file(COPY ${_anm} DESTINATION ${OUT}/anm)
file(COPY ${_mesh} DESTINATION ${OUT}/mesh)

# The archive core's sources that build natively (zip/ on the memory file layer; tempname,
# zipverify and aescrypto stay Windows-only, and tests/native/win32only.cpp stands in for them):
# the native sanitizer suite and the fuzz targets both build this list. SOURCE_ROOT is the
# repository's root.
set(ZIPCORE_SOURCES
  ${SOURCE_ROOT}/zip/archiveoutput.cpp
  ${SOURCE_ROOT}/zip/compressahead.cpp
  ${SOURCE_ROOT}/zip/dostime.cpp
  ${SOURCE_ROOT}/zip/entryname.cpp
  ${SOURCE_ROOT}/zip/filecloser.cpp
  ${SOURCE_ROOT}/zip/filedata.cpp
  ${SOURCE_ROOT}/zip/filelist.cpp
  ${SOURCE_ROOT}/zip/memoryio.cpp
  ${SOURCE_ROOT}/zip/takennames.cpp
  ${SOURCE_ROOT}/zip/win32io.cpp
  ${SOURCE_ROOT}/zip/zipcipher.cpp
  ${SOURCE_ROOT}/zip/zipexception.cpp
  ${SOURCE_ROOT}/zip/ziprecords.cpp
  ${SOURCE_ROOT}/zip/writtenentries.cpp
  ${SOURCE_ROOT}/zip/zipwriter.cpp
  ${SOURCE_ROOT}/framework/exception.cpp
  ${SOURCE_ROOT}/framework/sync.cpp
  ${SOURCE_ROOT}/framework/text.cpp
  ${SOURCE_ROOT}/tests/native/win32only.cpp
)

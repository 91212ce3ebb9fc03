# Third-party libraries that a program may take as static archives instead of shared objects.
# A program that sets its target property VARNEX_STATIC_LIBS to ON links the archives: the
# dynamic loader then neither maps nor relocates these libraries at its start, and only the
# parts the program calls come along (portiq, whose dialog needs none of them before it shows).
# Every other target links the shared objects. Use these variables in place of the libraries'
# own targets:
#   VARNEX_CRYPTOPP_LINK   Crypto++
#   VARNEX_CRYPTO_LINK     OpenSSL's libcrypto
#   VARNEX_BZIP2_LINK      libbz2
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(BZip2 REQUIRED)
find_package(Threads REQUIRED)
find_library(VARNEX_CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
find_library(VARNEX_CRYPTOPP_STATIC_LIBRARY NAMES libcryptopp.a libcrypto++.a)
find_library(VARNEX_CRYPTO_STATIC_LIBRARY NAMES libcrypto.a)
find_library(VARNEX_BZIP2_STATIC_LIBRARY NAMES libbz2.a)

# <out> := the shared library, or the archive for a program with VARNEX_STATIC_LIBS (when the
# archive was found).
function(varnex_link_choice out shared static)
  if(static)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:VARNEX_STATIC_LIBS>>,${static},${shared}>" PARENT_SCOPE)
  else()
    set(${out} "${shared}" PARENT_SCOPE)
  endif()
endfunction()

varnex_link_choice(VARNEX_CRYPTOPP_LINK "${VARNEX_CRYPTOPP_LIBRARY}" "${VARNEX_CRYPTOPP_STATIC_LIBRARY}")
varnex_link_choice(VARNEX_BZIP2_LINK BZip2::BZip2 "${VARNEX_BZIP2_STATIC_LIBRARY}")
varnex_link_choice(crypto OpenSSL::Crypto "${VARNEX_CRYPTO_STATIC_LIBRARY}")
# The archive needs the loader's library and threads, which the shared object brings itself.
set(VARNEX_CRYPTO_LINK ${crypto} ${CMAKE_DL_LIBS} Threads::Threads)

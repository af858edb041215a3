# The Debian package of the program (cpack -G DEB in a build tree): what the
# install rules of Velmoro/ put under /usr, its shared-library dependencies
# found by dpkg-shlibdeps, and the PC/SC daemon through which it reaches the
# readers; most USB readers need the CCID driver besides.
set(ZOR_PACKAGE_MAINTAINER "Pravenna Middleware maintainers <maintainers@example.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pravenna-middleware)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Pravenna)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manages electronic-identity smart cards through PC/SC readers")
set(CPACK_PACKAGE_DESCRIPTION "Shows a card's state, holder data, photo, certificates and PIN objects, changes and \
unblocks PINs, locks, unlocks and activates cards, imports PKCS#12 certificates, initialises and personalises chips \
and carries out the card actions of the issuer's card-management service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS pcscd)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libccid)
include(CPack)

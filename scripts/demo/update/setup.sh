#!/bin/sh
# The installer the update server offers: it only records that it was started, and from where.
echo "$0" > "${VARNEX_DEMO_INSTALLER_MARK:?}"

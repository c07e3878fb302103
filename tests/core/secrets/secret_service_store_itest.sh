#!/usr/bin/env bash
# The Secret Service store against a real gnome-keyring on a private session bus (the tests' keyring
# starter, with a keyring folder of its own, so that the login keyring is made fresh), and
# its failure when no Secret Service answers (see secret_service_store_test.cpp).
set -euo pipefail
tests=${QUARN_BINARY_DIR:?}/tests/quarn_unit_tests
filter='SecretServiceStore.*'
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home QUARN_SECRET_SERVICE_TEST=keyring \
  "${QUARN_SOURCE_DIR:?}/scripts/with-keyring" "$tests" --gtest_filter="$filter"
mkdir "$home/locked"
HOME=$home/locked XDG_DATA_HOME=$home/locked QUARN_SECRET_SERVICE_TEST=locked \
  "${QUARN_SOURCE_DIR:?}/scripts/with-keyring" "$tests" --gtest_filter="$filter"
env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  QUARN_SECRET_SERVICE_TEST=unreachable "$tests" --gtest_filter="$filter"
# No bus address, no display and no runtime folder holding a bus: GIO cannot even start one.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=$home \
  QUARN_SECRET_SERVICE_TEST=nobus "$tests" --gtest_filter="$filter"

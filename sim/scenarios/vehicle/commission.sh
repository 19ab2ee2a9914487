#!/bin/sh
# Commissioning of the vehicle network by the service tool, as on a new vehicle: the settings
# that differ from the images' defaults are written (on line 1: both channels of a board
# share its variables), then every board saves all its parameter blocks on both channels, so
# that the next power-up starts from parameter memory.
#   commission.sh TOOL PORT
set -eu
tool=$1
port=$2
st() { /usr/bin/python3 "$tool" --port "$port" --timeout 2 "$@" > /dev/null; }

# Converter units 6 and 11: follow the master's run bits and references (distant control,
# level commands); the input circuit is the image's own simulator (no power stage here).
for n in 6 11; do
  st --node $n write 0x5153.1 1 --type u8
  st --node $n write 0x5153.2 1 --type u8
  st --node $n write 0x51D0.4 1 --type u8
done

# Master: the auxiliary supply (nodes 16, 18) and the capacitor-bank monitor (node 20) are not
# on this network: their offline alarms (bits 8-12) and the auxiliary supply's protection are
# masked.
st --node 1 write 0x510F.2 0xE0 --type u8
st --node 1 write 0x5192.3 0 --type u8
st --node 1 write 0x5192.4 0 --type u8

# Each CAN channel keeps its own copy of the parameter blocks: both are saved.
for n in 1 3 4 8 9 6 11; do
  st --node $n params save
  st --node $n --bus can1 params save
done

#!/bin/sh
# The I/O module's card after its network scenario, judged by outside tools: fsck.fat finds
# no fault in the volume, mtools lists both trees, and the newest journal file (cp1251, read
# through iconv) holds the module's fault, the base board's fault and the snapshot at it.
# With --trees only the volume and its two trees are checked.
#   dio_card_check.sh CARD.IMG WORKDIR [--trees]
set -eu
img=$1
work=$2
only_trees=${3:-}
# The module formats a card with a partition table: the volume starts at the first entry's LBA.
start=0
if [ "$(od -A n -t u2 -j 11 -N 2 "$img" | tr -d ' ')" = "0" ]; then
  start=$(od -A n -t u4 -j 454 -N 4 "$img" | tr -d ' ')
fi
dd if="$img" of="$work/volume.img" bs=512 skip="$start" status=none
fsck.fat -n "$work/volume.img"
vol="$work/volume.img"
mdir -/ -i "$vol" ::/LOGDATA | tail -n 6
mdir -i "$vol" ::/LOGEVENT > /dev/null
[ "$only_trees" = "--trees" ] && exit 0
journal=$(mdir -/ -b -i "$vol" ::/LOGEVENT | grep -i '\.txt$' | sort | tail -n 1)
[ -n "$journal" ] || { echo "no journal file on the card" >&2; exit 1; }
mcopy -n -i "$vol" "$journal" "$work/journal.txt"
iconv -f CP1251 -t UTF-8 "$work/journal.txt" > "$work/journal.utf8"
for line in "Авария Браск: Сбой восст.парам." "Авария базовой платы: Высокое напр. ЗПТ" \
            "Время аварии: " "Заданная частота вращения: 944 об/мин" "Напряжение ЗПТ: 540 В" \
            "Темп. фазы U: 45 град."; do
  grep -qF "$line" "$work/journal.utf8" || { echo "journal lacks: $line" >&2; cat "$work/journal.utf8" >&2; exit 1; }
done
echo "card checked: $journal"

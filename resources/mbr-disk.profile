# Tessaron virtual lab: a small disk partitioned the classic way.
# The MBR holds an active FAT-32 partition (label "LAB BOOT") and an
# extended partition with two logical drives: a FAT-16 one (label
# "LAB DATA16", where FAT12/16 keeps it) and a FAT-32 one ("ARCHIVE32").
# The rest of the disk is free.

model    = TESSLAB TL10-MBR 1G
serial   = 5TL10M0000000000MBR1
firmware = TL1.04A0
sectors  = 2097152
lba48    = yes
features = smart, smart-error-log, smart-self-test, hpa, write-cache, look-ahead
rpm      = 7200
layout   = mbr

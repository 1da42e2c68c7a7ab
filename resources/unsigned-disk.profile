# Tessaron virtual lab: the partitioned disk of mbr-disk.profile with its
# boot signature switched off (0000h, as "MBR OFF" leaves it): the system
# sees no partitions until "MBR ON".

model    = TESSLAB TL10-MBR 1G
serial   = 5TL10U0000000000UNS1
firmware = TL1.04A0
sectors  = 2097152
lba48    = yes
features = smart, smart-error-log, smart-self-test, hpa, write-cache, look-ahead
rpm      = 7200
layout   = unsigned

# Tessaron virtual lab: a disk whose chain of extended boot records is
# damaged: the second EBR links back to the first, a chain without end.

model    = TESSLAB TL10-MBR 1G
serial   = 5TL10D0000000000DMG1
firmware = TL1.04A0
sectors  = 2097152
lba48    = yes
features = smart, smart-error-log, smart-self-test, hpa, write-cache, look-ahead
rpm      = 7200
layout   = damaged-chain

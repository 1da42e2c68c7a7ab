# Tessaron virtual lab: a disk with a GUID partition table.
# A protective MBR, the primary table at LBA 1 and its backup at the last
# LBA: an EFI system partition, a basic data partition and a Linux one.

model    = TESSLAB TL10-GPT 1G
serial   = 5TL10G0000000000GPT1
firmware = TL1.04A0
sectors  = 2097152
lba48    = yes
features = smart, smart-error-log, smart-self-test, hpa, write-cache, look-ahead
rpm      = 7200
layout   = gpt

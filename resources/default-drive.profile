# Tessaron virtual lab: the default drive.
# A 7200 rpm IDE disk of 7.5 GiB with a few worn spots.

model    = TESSLAB TL80-LAB 8G
serial   = 5TL08A2217X9M40QK3R7
firmware = TL1.04A0
sectors  = 15728640
lba48    = yes
features = smart, smart-error-log, smart-self-test, security, hpa, aam, write-cache, look-ahead
aam      = 254
udma     = 5
buffer   = 2048
rpm      = 7200

# Latency: ~95 MB/s at the outer edge down to ~60 MB/s inside, 16 zones.
overhead   = 0.1ms
seek_track = 1.2ms
seek_full  = 17ms
rate_outer = 95
rate_inner = 62
zones      = 16
retry      = 400ms
reset      = 30ms

# Unreadable sectors.
defect = unc 1048577
defect = unc 7340033-7340036
defect = unc 13631490

# A patch of weak sectors that read after retries.
defect = slow 9437300 35ms
defect = slow 9437650 80ms
defect = slow 9437900-9437901 60ms
defect = slow 9438200 180ms
defect = slow 9438500 320ms
defect = slow 9438800 750ms
defect = slow 9439100 45ms

# A slightly weaker head over one region.
defect = dip 4194304-5242879 3%

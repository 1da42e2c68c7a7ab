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
seek_track = 2ms
seek_full  = 17ms
rate_outer = 95
rate_inner = 62
zones      = 16
retry      = 400ms
reset      = 30ms

# Unreadable sectors. A write reassigns them, except the hard one at the
# end of the run, which no write repairs.
defect = unc 1048577
defect = unc 7340033-7340036
defect = hard 7340037
defect = unc 13631490

# A patch of weak sectors that read after retries.
defect = slow 9437300 35ms
defect = slow 9437650 80ms
defect = slow 9437900-9437901 60ms
defect = slow 9438200 180ms
defect = slow 9438500 320ms
defect = slow 9438800 750ms
defect = slow 9439100 45ms

# A spot the drive hangs on: any command that gets to it, a seek included,
# keeps the drive busy for two seconds and then ends well.
defect = busy 8000000 2s

# A slightly weaker head over one region.
defect = dip 4194304-5242879 3%

# Data written here comes back changed, without an error.
defect = distort 3145728-3146239

# SMART: ID, pre (pre-failure) or old (old age), current, worst, threshold, raw.
# 194 raw: temperature in byte 0, lowest and highest seen in bytes 4 and 5.
smart = 1   pre 100 100  16 0
smart = 3   pre 97  96   24 284
smart = 4   old 100 100  0  1187
smart = 5   pre 100 100  36 3
smart = 7   pre 100 100  30 0
smart = 9   old 91  91   0  7893
smart = 10  pre 100 100  97 0
smart = 12  old 99  99   20 1162
smart = 187 old 100 100  0  0
smart = 189 old 100 100  0  0
smart = 192 old 100 100  0  58
smart = 194 old 62  47   0  0x351400000026
smart = 195 old 58  46   0  148832
smart = 196 old 100 100  0  3
smart = 197 old 100 100  0  0
smart = 198 old 100 100  0  0
smart = 199 old 200 200  0  0
smart = 200 old 100 100  0  0

smart_short_test       = 1min
smart_extended_test    = 2min
smart_conveyance_test  = 1min
smart_offline          = 2min
smart_load_temperature = 47

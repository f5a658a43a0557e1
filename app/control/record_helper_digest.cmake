# Writes the SHA-256 of the bundled helper into the bundle's Resources, where the
# administrator install reads it before it copies the helper anywhere:
#   cmake -DHELPER=<executable> -DOUTPUT=<Resources/VoltaroHelper.sha256> -P record_helper_digest.cmake
file(SHA256 "${HELPER}" digest)
file(WRITE "${OUTPUT}.tmp" "${digest}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

// MD5 throughput on 64 MiB against OpenSSL's MD5. The goal: within 1.3x of OpenSSL's time.
#include <openssl/evp.h>

#include "bench/throughput.h"
#include "core/checksums.h"

int main() {
  const size_t kSize = size_t{64} << 20;
  auto data = qnbench::sampleData(kSize);
  u8 digest[16];
  auto ours = qnbench::bestThroughput(kSize, 5, [&] {
    aGenerateHash128(data.data(), static_cast<u32>(data.size()), digest);
  });
  unsigned int len = 0;
  auto ssl = qnbench::bestThroughput(kSize, 5, [&] {
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  });
  qnbench::report("MD5", "OpenSSL", ours, ssl, 1 / 1.3);
  return 0;
}

#pragma once
// Certificates made in a test, to hold names that the openssl tool's configuration cannot write.
#include <string>
#include <vector>

namespace quarn::test {

// A self-signed certificate in DER form whose subject alternative names are these DNS names (any
// bytes, as a certificate may hold them) and one IP address; none at all for no names.
std::string certificate_der(const std::vector<std::string>& dns_names);

// The same certificate in PEM form.
std::string certificate_pem(const std::vector<std::string>& dns_names);

}  // namespace quarn::test

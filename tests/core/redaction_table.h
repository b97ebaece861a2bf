#pragma once
// One table of what the redaction hides, run through every reader (the trace of a body, an
// error text, a report) and through the file writer's judgement: a text holds a secret exactly
// when a trace of it would change. Every secret below is the mark; a reader that leaks shows it.
// The texts that hold none are written as a trace writes them (compact JSON), so a trace of
// them is the text itself.
#include <string>
#include <string_view>

namespace tessel::testing_tables {

// A secret's form made whole: each "{n}" becomes the name, each "{v}" the secret.
inline std::string FillForm(std::string_view form, std::string_view name, std::string_view secret) {
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form.compare(i, 3, "{n}") == 0) {
      out += name;
      i += 2;
    } else if (form.compare(i, 3, "{v}") == 0) {
      out += secret;
      i += 2;
    } else {
      out += form[i];
    }
  }
  return out;
}

inline constexpr std::string_view kSecretMark = "S3KR1T";

struct RedactionCase {
  const char* what;
  const char* text;
  bool secret;
};

inline constexpr RedactionCase kRedactionCases[] = {
    // URLs with a password, in a variable, a property, a text; without a scheme.
    {"a job's variable holds a database URL", R"({"env_variables":["DATABASE_URL=postgresql://etl:S3KR1T@db.example/prod"]})", true},
    {"a connection's URL", R"({"properties":{"url":"https://u:S3KR1T@h/x"}})", true},
    {"a document store's URL", R"({"entity":{"properties":{"uri":"mongodb://u:S3KR1T@h/db"}}})", true},
    {"an Oracle JDBC address", R"({"url":"jdbc:oracle:thin:scott/S3KR1T@db:1521/s"})", true},
    {"user and password before a host", R"({"dsn":"u:S3KR1T@host"})", true},
    {"a signed URL", R"({"url":"http://h/b/o?X-Amz-Credential=S3KR1T&X-Amz-Signature=S3KR1T&X-Amz-Security-Token=S3KR1T"})", true},
    {"a signed location", R"({"location":"https://h/x?project_id=p-1&signature=S3KR1T"})", true},
    // JSON inside a text after "word:" or "word=".
    {"JSON after a word and a colon", R"({"message":"invalid: {\"p\":{\"name\":\"DB_PASSWORD\",\"value\":\"S3KR1T\"}}"})", true},
    {"JSON after a word and an equals sign", R"({"message":"bad patch=[{\"op\":\"add\",\"path\":\"/password\",\"value\":\"S3KR1T\"}]"})", true},
    {"JSON after a secret's name and a colon", R"({"message":"rejected password: {\"v\":\"S3KR1T\"}"})", true},
    // Names of a password, key or token in other spellings.
    {"a confirmation", R"({"password_confirmation":"S3KR1T"})", true},
    {"a confirmation in camel case", R"({"passwordConfirm":"S3KR1T"})", true},
    {"an encrypted password", R"({"password_enc":"S3KR1T"})", true},
    {"an encrypted key", R"({"apiKeyEncrypted":"S3KR1T"})", true},
    {"a token as JSON text", R"({"tokenJson":"{\"t\":\"S3KR1T\"}"})", true},
    {"credentials as JSON text", R"({"credentialsJson":"{\"a\":\"S3KR1T\"}"})", true},
    {"run together with a form word", R"({"passwordvalue":"S3KR1T","privatekeypem":"S3KR1T"})", true},
    {"short forms", R"({"pw":"S3KR1T","db_pw":"S3KR1T","creds":"S3KR1T","cred":"S3KR1T"})", true},
    {"basic authorization and a JAAS configuration", R"({"basic_auth":"S3KR1T","sasl_jaas_config":"S3KR1T"})", true},
    // Pairs of a secret name and its value.
    {"a {key, val} pair", R"([{"key":"api_key","val":"S3KR1T"}])", true},
    {"a {param, value} pair", R"([{"param":"db_password","value":"S3KR1T"}])", true},
    {"a {field, value} pair", R"([{"field":"token","value":"S3KR1T"}])", true},
    {"a {variable, value} pair", R"([{"variable":"AWS_SECRET","value":"S3KR1T"}])", true},
    {"a declared parameter's default", R"([{"name":"pw","type":"string","default":"S3KR1T"}])", true},
    {"a [name, value] list", R"({"settings":[["password","S3KR1T"],["region","r"]]})", true},
    // Texts a store or a login service answers.
    {"a store's refusal", "<Error><Code>SignatureDoesNotMatch</Code><X-Amz-Security-Token>S3KR1T</X-Amz-Security-Token></Error>", true},
    {"a login refusal repeating the request", R"({"request":{"api_key":"S3KR1T"},"password":"S3KR1T"})", true},
    {"a login refusal as text", "denied for api_key=S3KR1T password: S3KR1T", true},
    // A store's refusal copies the signed request, in hex too; the key id is no secret.
    {"a store's refusal with the request's copies",
     "<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKIAKEPT</AWSAccessKeyId>"
     "<StringToSign>AWS4-HMAC-SHA256\n20240101T000000Z\nS3KR1T</StringToSign><SignatureProvided>S3KR1T</SignatureProvided>"
     "<StringToSignBytes>41 57 53 S3KR1T</StringToSignBytes><CanonicalRequest>GET\n/b/o\nX-Amz-Security-Token=S3KR1T</CanonicalRequest>"
     "<CanonicalRequestBytes>47 45 54 S3KR1T</CanonicalRequestBytes></Error>",
     true},
    // A private key block under any name, of every kind; cut short, to the text's end.
    {"a key block under a certificate's name",
     R"({"ssl_certificate":"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n-----BEGIN RSA PRIVATE KEY-----\nS3KR1T\n-----END RSA PRIVATE KEY-----"})",
     true},
    {"key blocks of each kind",
     R"({"a":["-----BEGIN EC PRIVATE KEY-----\nS3KR1T\n-----END EC PRIVATE KEY-----","-----BEGIN OPENSSH PRIVATE KEY-----S3KR1T-----END OPENSSH PRIVATE KEY-----","x -----BEGIN ENCRYPTED PRIVATE KEY-----\nS3KR1T\n-----END ENCRYPTED PRIVATE KEY----- y","-----BEGIN PRIVATE KEY-----\nS3KR1T"]})",
     true},
    {"a key block in a text", "cert: -----BEGIN PRIVATE KEY-----\nS3KR1T\n-----END PRIVATE KEY-----\n", true},
    // JSON encoded in a string, once, twice, three times.
    {"JSON encoded twice", R"({"conf":"\"{\\\"password\\\": \\\"S3KR1T\\\"}\""})", true},
    {"JSON encoded three times",
     R"({"a":[{"conf":"\"\\\"{\\\\\\\"token\\\\\\\": \\\\\\\"S3KR1T\\\\\\\"}\\\"\""}]})", true},
    // Names of connection properties.
    {"a keystore and its password's file content",
     R"({"keystore":"S3KR1T","ssl_keystore":"S3KR1T","keyStore":"S3KR1T","passphrase_file_content":"S3KR1T","ssl_key_file_content":"S3KR1T"})", true},
    {"a private key's other names", R"({"private_key_file":"S3KR1T","privateKeyContent":"S3KR1T","ssl_private_key":"S3KR1T"})", true},
    {"a key header line in a text", R"({"message":"sent with\nx-api-key: S3KR1T\nAccept: a"})", true},
    {"a password element's value", R"(<conf><password value="S3KR1T"/><user value="u"/></conf>)", true},
    // A header line without its blank inside a message, a key block after a name, a YAML block
    // after a secret's name, JSON quoted inside a text, a name given as an attribute, a Basic
    // credential after text, a PGP key block.
    {"a header line without its blank in a message", R"({"errors":[{"code":"bad","message":"x-api-key:S3KR1T"}]})", true},
    {"a key block after a name", "key: -----BEGIN RSA PRIVATE KEY-----\nS3KR1T\n-----END RSA PRIVATE KEY-----\nnext: n", true},
    {"a key block after a name in a message",
     R"({"message":"key: -----BEGIN RSA PRIVATE KEY-----\nS3KR1T\n-----END RSA PRIVATE KEY-----"})", true},
    {"a YAML block after a secret's name", "conn:\n  password: |\n    S3KR1T\n    S3KR1T\n  host: h\n", true},
    {"JSON quoted inside a text", R"({"message":"refused: \"{\\\"password\\\": \\\"S3KR1T\\\"}\""})", true},
    {"a secret's name as an attribute",
     R"(<properties><property name="javax.net.ssl.keyStorePassword" value="S3KR1T"/><entry key="db.password">S3KR1T</entry></properties>)",
     true},
    {"a Basic credential after text", R"({"message":"failed: Basic S3KR1T"})", true},
    {"a PGP key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nS3KR1T\n-----END PGP PRIVATE KEY BLOCK-----\n", true},
    // Markup by its own lexical rules: a blank of any kind after a tag's name, attribute names
    // in any case, a <name> naming its sibling <value>, a comment holding the closing tag, blanks
    // around "=", a quoted value holding ">", a page's anti-forgery token; a form in a CSV cell.
    {"a property of one attribute a line", "<property\n    name=\"javax.net.ssl.keyStorePassword\"\n    value=\"S3KR1T\"/>", true},
    {"a line break after the tag's name", "<entry\n key=\"db.password\">S3KR1T</entry><password\r\n>S3KR1T</password>", true},
    {"attribute names in another case",
     R"(<Setting Name="DbPassword"><Value>S3KR1T</Value></Setting><add Key="password" Value="S3KR1T"/><Parameter Name="Password" Value="S3KR1T"/>)",
     true},
    {"a name element beside its value",
     "<configuration><property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>S3KR1T</value>\n</property></configuration>", true},
    {"a comment, blanks around the sign, a quoted tag end",
     R"(<setting name="password"><!-- </setting> --><value>S3KR1T</value></setting><s name = "pw" value = "S3KR1T"/><password x="y>S3KR1T</password><a href="/x">)",
     true},
    {"a gateway's page", R"(<html><head><meta name="csrf-token" content="S3KR1T"><title>Sign in</title></head><body><p>Sign in again.</p>)", true},
    {"a form in a CSV cell", "name,status,detail\nflow1,done,\"{\"\"password\"\":\"\"S3KR1T\"\"}\"\n", true},
    // What holds none: names the table keeps shown, pairs of ordinary names, a masked or null
    // value, URLs without a password.
    {"names about a secret", R"({"refresh_token_expiry":123,"password_policy":"strict","access_key_id":"AKIA"})", false},
    {"an ordinary record", R"({"entity":{"name":"Churn model","tools":["jupyter"]}})", false},
    {"a URL without a password", R"({"properties":{"url":"https://h/x?page=2&limit=10"}})", false},
    {"ordinary pairs", R"([{"key":"region","val":"r"},{"param":"host","value":"h"},{"name":"n","type":"string","default":"d"}])", false},
    {"an ordinary [name, value] list", R"({"settings":[["region","r"],["zone","z"]]})", false},
    {"ordinary JSON after a word and a colon", R"({"message":"invalid: {\"p\":{\"name\":\"HOST\",\"value\":\"h\"}}"})", false},
    {"a value already masked and a null", R"({"password":"[redacted]","token":null})", false},
    {"plain text", "plain text with a mail a@b.example\n", false},
    {"ordinary attributes and a basic setup", R"({"m":"<property name=\"host\" value=\"h\"/> basic auth for Basic Setup"})", false},
    {"a YAML block of an ordinary name", "conn:\n  description: |\n    two lines\n    of text\n  host: h\n", false},
    {"a certificate and a public key", R"({"ssl_certificate":"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----","k":"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"})", false},
    {"ordinary JSON encoded twice", R"({"conf":"\"{\\\"host\\\": \\\"h\\\"}\""})", false},
    {"names about a keystore or a key", R"({"keystore_path":"/k","keystore_type":"JKS","private_key_id":"k1","AWSAccessKeyId":"AKIA","key_file":"/k"})", false},
    // Left shown on purpose: short names of ordinary data, base64 of JSON, a user/host form.
    {"a login form and CSV cells", "<form><input type=\"password\" name=\"password\"><br></form>\nflow1,\"{\"\"a\"\":\"\"\"\"}\"\n", false},
    {"names left shown", R"({"auth":"a","pin":"1234","otp":"o","sid":"s","dsn":"d","b":"eyJhIjoxfQ==","o":"scott/tiger@db"})", false},
};

}  // namespace tessel::testing_tables

<?php
// The same page as bench/database/pages/rows.html, in PHP with PDO (a connection
// per request, as PHP-FPM pages usually run).
$db = new PDO('@DSN@', '@USER@', '@PASSWORD@', [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$st = $db->prepare('select id, name, price from item where id > ? order by id limit 20');
$st->execute([$_GET['start'] ?? '0']);
?><!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Items</title></head>
<body><table>
<tr><th>id</th><th>name</th><th>price</th></tr>
<?php foreach ($st as $r) { ?><tr><td><?= $r['id'] ?></td><td><?= htmlspecialchars($r['name']) ?></td><td><?= $r['price'] ?></td></tr>
<?php } ?></table></body></html>

<table>
<?php for ($i = 1; $i <= 20; $i++) { ?><tr><td><?= $i ?></td><td>row <?= $i ?></td><td><?= $i * $i ?></td></tr>
<?php } ?></table>
